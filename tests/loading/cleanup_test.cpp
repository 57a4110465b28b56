// What every reader leaves of out-of-range header values (one clean-up for
// all formats), and small modules that fit in less than the detection read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/support/load_rig.h"
#include "tools/mod/mod_writer.h"
#include "tools/s3m/s3m_writer.h"
#include "tools/xm/xm_writer.h"

using testing_support::LoadRig;

namespace {

// What a sample should look like after the load.
struct SampleWanted {
  const char* what;
  uint32_t sampleEnd;
  uint8_t loopType;
  uint8_t volume;
};

// Each format's module holds the same three samples of 100 bytes: a loop
// running past the end (10 to 300), a loop starting after its end, a
// volume of 80. Its restart position lies past the song's two orders.
const SampleWanted kWanted[] = {
    {"loop past the end", 100, kLoopForward, 64},
    {"loop start past its end", 100, kLoopNone, 64},
    {"volume above 64", 100, kLoopNone, 64},
};

std::vector<uint8_t> S3mFile() {
  s3m::Module m(4);
  m.orders = {0, 0, 255};
  m.globalVolume = 90;
  s3m::Instrument past;
  past.data.assign(100, 0x80);
  past.loop = true;
  past.loopStart = 10;
  past.loopEnd = 300;
  s3m::Instrument inverted = past;
  inverted.loopStart = 80;
  inverted.loopEnd = 50;
  s3m::Instrument loud;
  loud.data.assign(100, 0x80);
  loud.volume = 80;
  m.instruments = {past, inverted, loud};
  s3m::Pattern p;
  p.rows.resize(1);
  p.rows[0] = {{0, s3m::Note(4, 0), 1, 255, 0, 0}};
  m.patterns = {p};
  return s3m::Write(m);
}

std::vector<uint8_t> ModFile() {
  mod::Module m;
  m.orders = {0, 0};
  m.restart = 5;
  mod::Sample past;
  past.data.assign(100, 10);
  past.loopStart = 10;
  past.loopLength = 290;
  // A MOD loop ends where its length says: this one starts past the end
  // (and too far for the start to be a word count written as bytes).
  mod::Sample inverted = past;
  inverted.loopStart = 200;
  inverted.loopLength = 20;
  mod::Sample loud;
  loud.data.assign(100, 10);
  loud.volume = 80;
  m.samples = {past, inverted, loud};
  mod::Pattern p;
  p.rows.resize(1);
  p.rows[0] = {{0, mod::Period(2, 0), 1, 0, 0}};
  m.patterns = {p};
  return mod::Write(m);
}

std::vector<uint8_t> XmFile() {
  xm::Module m;
  m.orders = {0, 0};
  m.restart = 9;
  m.channels = 2;
  xm::Pattern p;
  p.rows = 4;
  p.cells.resize(4);
  p.cells[0] = {{0, xm::Note(4, 0), 1, xm::kNoVolume, 0, 0}};
  m.patterns = {p};
  auto instrument = [](xm::Sample s) {
    xm::Instrument ins;
    ins.samples = {std::move(s)};
    return ins;
  };
  xm::Sample past;
  past.data.assign(100, 5);
  past.loopType = xm::kLoopForward;
  past.loopStart = 10;
  past.loopLength = 290;
  xm::Sample inverted = past;
  inverted.loopStart = 120;
  inverted.loopLength = 20;
  xm::Sample loud;
  loud.data.assign(100, 5);
  loud.volume = 80;
  m.instruments = {instrument(past), instrument(inverted), instrument(loud)};
  return xm::Write(m);
}

TEST(CleanUp, OutOfRangeHeaderValuesAreBroughtIntoRangeInEveryFormat) {
  struct Format {
    const char* name;
    std::vector<uint8_t> file;
    uint8_t formatCode;
  };
  const Format formats[] = {
      {"S3M", S3mFile(), kFormatS3m},
      {"MOD", ModFile(), kFormatMod},
      {"XM", XmFile(), kFormatXm},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    LoadRig rig({{"SONG.BIN", f.file}});
    ASSERT_EQ(rig.Load("SONG.BIN"), kLoadOk);
    const SongHeaderRecord& s = player->SongHeader;
    EXPECT_EQ(s.formatCode, f.formatCode);
    EXPECT_LE(s.initialGlobalVolume, 64);
    EXPECT_EQ(s.restartOrder, 0);
    for (uint16_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(kWanted[i].what);
      const SampleHeader* h = SampleAt(i, 0);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(+h->sampleEnd, kWanted[i].sampleEnd);
      EXPECT_EQ(h->loopType, kWanted[i].loopType);
      EXPECT_EQ(h->defaultVolume, kWanted[i].volume);
      if (h->loopType != kLoopNone) {
        EXPECT_LT(+h->loopStart, +h->sampleEnd);
      }
    }
  }
}

// A small module of one pattern and a few short samples is a whole module,
// however much shorter than the detection read it is.
TEST(CleanUp, ModulesShorterThanTheDetectionReadLoad) {
  struct Small {
    const char* name;
    std::vector<uint8_t> file;
    uint8_t formatCode;
  };
  s3m::Module tiny(4);
  tiny.orders = {0, 255};
  s3m::Instrument in;
  in.data.assign(40, 0x90);
  tiny.instruments = {in, in};
  s3m::Pattern p;
  p.rows.resize(2);
  p.rows[0] = {{0, s3m::Note(4, 0), 1, 255, 0, 0}};
  p.rows[1] = {{1, s3m::Note(4, 7), 2, 32, 0, 0}};
  tiny.patterns = {p};
  xm::Module small;
  small.orders = {0};
  small.channels = 2;
  xm::Pattern xp;
  xp.rows = 2;
  xp.cells.resize(2);
  xp.cells[0] = {{0, xm::Note(4, 0), 1, xm::kNoVolume, 0, 0}};
  small.patterns = {xp};
  xm::Instrument xi;
  xi.samples.push_back(xm::Sample{});
  xi.samples[0].data.assign(40, 3);
  small.instruments = {xi};
  const Small cases[] = {{"S3M", s3m::Write(tiny), kFormatS3m}, {"XM", xm::Write(small), kFormatXm}};
  for (const Small& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.file.size(), 1024u);
    LoadRig rig({{"SONG.BIN", c.file}});
    EXPECT_EQ(rig.Load("SONG.BIN"), kLoadOk);
    EXPECT_EQ(player->SongHeader.formatCode, c.formatCode);
    EXPECT_EQ(player->SongHeader.bytesRead, c.file.size());
    // Cut inside its sample data, the same module is a read failure.
    std::vector<uint8_t> cut(c.file.begin(), c.file.end() - 10);
    LoadRig cutRig({{"SONG.BIN", cut}});
    EXPECT_EQ(cutRig.Load("SONG.BIN"), kLoadReadFailed);
  }
}

}  // namespace

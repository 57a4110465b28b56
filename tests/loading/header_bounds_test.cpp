// Header values at the edge of their range, per reader: the last value that
// stands as written and the first that the load brings into range (a loop
// that ends at the sample's end or one byte past it, a volume of 64 or 65, a
// restart position on the last order or at the song's length).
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

// One sample of 100 bytes looped from 2 to `loopEnd` (too near the start for
// a MOD loop start to be read as a word count), at `volume`; two
// orders; restart at `restart` where the format has one.
struct Edge {
  uint32_t loopEnd;
  uint8_t volume;
  uint8_t restart;
  // What the load leaves.
  uint32_t sampleEnd;
  uint8_t defaultVolume;
  uint16_t restartOrder;
};

std::vector<uint8_t> S3m(const Edge& e) {
  s3m::Module m(4);
  m.orders = {0, 0, 255};
  s3m::Instrument in;
  in.data.assign(100, 0x80);
  in.loop = true;
  in.loopStart = 2;
  in.loopEnd = e.loopEnd;
  in.volume = e.volume;
  m.instruments = {in};
  s3m::Pattern p;
  p.rows.resize(1);
  p.rows[0] = {{0, s3m::Note(4, 0), 1, 255, 0, 0}};
  m.patterns = {p};
  return s3m::Write(m);
}

std::vector<uint8_t> Mod(const Edge& e) {
  mod::Module m;
  m.orders = {0, 0};
  m.restart = e.restart;
  mod::Sample s;
  s.data.assign(100, 10);
  s.loopStart = 2;
  s.loopLength = e.loopEnd - 2;
  s.volume = e.volume;
  m.samples = {s};
  mod::Pattern p;
  p.rows.resize(1);
  p.rows[0] = {{0, mod::Period(2, 0), 1, 0, 0}};
  m.patterns = {p};
  return mod::Write(m);
}

std::vector<uint8_t> Xm(const Edge& e) {
  xm::Module m;
  m.orders = {0, 0};
  m.restart = e.restart;
  m.channels = 2;
  xm::Pattern p;
  p.rows = 4;
  p.cells.resize(4);
  p.cells[0] = {{0, xm::Note(4, 0), 1, xm::kNoVolume, 0, 0}};
  m.patterns = {p};
  xm::Sample s;
  s.data.assign(100, 5);
  s.loopType = xm::kLoopForward;
  s.loopStart = 2;
  s.loopLength = e.loopEnd - 2;
  s.volume = e.volume;
  xm::Instrument ins;
  ins.samples = {s};
  m.instruments = {ins};
  return xm::Write(m);
}

TEST(HeaderEdges, TheLastValueStandsAndTheNextIsBroughtIntoRange) {
  struct Reader {
    const char* name;
    std::vector<uint8_t> (*file)(const Edge&);
    bool hasRestart;
  };
  const Reader readers[] = {{"S3M", S3m, false}, {"MOD", Mod, true}, {"XM", Xm, true}};
  const Edge edges[] = {
      // At the edge: as written.
      {100, 64, 1, 100, 64, 1},
      // One past it: the loop cut to the sample's end, the volume to 64, the
      // restart to the first order.
      {102, 65, 2, 100, 64, 0},
  };
  for (const Reader& r : readers) {
    for (const Edge& e : edges) {
      SCOPED_TRACE(std::string(r.name) + " loop end " + std::to_string(e.loopEnd) + ", volume " +
                   std::to_string(e.volume) + ", restart " + std::to_string(e.restart));
      LoadRig rig({{"SONG.BIN", r.file(e)}});
      ASSERT_EQ(rig.Load("SONG.BIN"), kLoadOk);
      const SampleHeader* h = SampleAt(0, 0);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(+h->sampleEnd, e.sampleEnd);
      EXPECT_EQ(+h->loopStart, 2u);
      EXPECT_EQ(h->loopType, kLoopForward);
      EXPECT_EQ(h->defaultVolume, e.defaultVolume);
      if (r.hasRestart) {
        EXPECT_EQ(player->SongHeader.restartOrder, e.restartOrder);
      }
    }
  }
}

}  // namespace

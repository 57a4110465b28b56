// Loading modules: format detection, result codes, the S3M reader's song
// variables and records, card placement and upload, memory blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "player/device/card.h"
#include "player/device/upload.h"
#include "player/loading/loader.h"
#include "player/loading/s3m.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/support/load_rig.h"
#include "tools/mod/mod_writer.h"
#include "tools/s3m/s3m_writer.h"

using testing_support::CardKind;
using testing_support::LoadRig;

namespace {

std::vector<uint8_t> Ramp(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

s3m::Instrument Sampled(size_t length, uint8_t seed = 0) {
  s3m::Instrument ins;
  ins.name = "sample";
  ins.data = Ramp(length, seed);
  return ins;
}

// A small playable module: 4 channels, one pattern with a few notes.
s3m::Module BasicModule(std::vector<s3m::Instrument> instruments = {}) {
  s3m::Module m(4);
  m.name = "test song";
  m.orders = {0, 255};
  if (instruments.empty()) instruments = {Sampled(1200, 1), Sampled(1100, 2)};
  m.instruments = std::move(instruments);
  s3m::Pattern p;
  p.rows.resize(64);
  p.rows[0] = {{0, s3m::Note(4, 0), 1, 64, 0, 0}, {2, s3m::Note(5, 4), 2, 255, s3m::Cmd('D'), 0x0F}};
  p.rows[8] = {{1, s3m::Note(3, 7), 1, 32, 0, 0}};
  m.patterns.push_back(p);
  return m;
}

std::vector<uint8_t> Bytes(const s3m::Module& m) { return s3m::Write(m); }

// Small fixtures get padding after their last sample, to the size of the
// detection read.
LoadRig RigWith(std::vector<uint8_t> file, CardKind kind = CardKind::Fake) {
  if (file.size() < 1084) file.resize(1084, 0);
  return LoadRig({{"SONG.S3M", file}}, kind);
}

// ---------------------------------------------------------------- detection

struct SignatureCase {
  const char* what;
  std::vector<uint8_t> file;
  uint8_t result;
  uint8_t format;
  int channels;  // -1: not checked
};

std::vector<uint8_t> WithTag(std::vector<uint8_t> f, size_t at, const char* tag) {
  size_t n = std::strlen(tag);
  if (f.size() < at + n) f.resize(at + n, 0);
  std::memcpy(f.data() + at, tag, n);
  return f;
}

// A small MOD under a signature: one pattern, one note, one sample.
std::vector<uint8_t> ModFile(const char* signature, int channels) {
  mod::Module m;
  m.signature = signature;
  m.channels = channels;
  m.orders = {0};
  mod::Sample smp;
  smp.data.assign(200, 10);
  m.samples = {smp};
  mod::Pattern p;
  p.rows.resize(1);
  p.rows[0] = {{0, mod::Period(2, 0), 1, 0, 0}};
  m.patterns = {p};
  return mod::Write(m);
}

TEST(Detection, SignaturesInTableOrder) {
  std::vector<uint8_t> blank(2000, 0x11);
  std::vector<uint8_t> s3mFile = Bytes(BasicModule());
  std::vector<SignatureCase> cases = {
      {"M.K.", ModFile("M.K.", 4), 0, kFormatMod, 4},
      {"M!K!", ModFile("M!K!", 4), 0, kFormatMod, 4},
      {"FLT4", ModFile("FLT4", 4), 0, kFormatMod, 4},
      {"OCTA", ModFile("OCTA", 8), 0, kFormatMod, 8},
      {"6CHN", ModFile("6CHN", 6), 0, kFormatMod, 6},
      {"16CH", ModFile("16CH", 16), 0, kFormatMod, 16},
      // Recognised by the table, but a channel count no module has.
      {"non-digit CHN", WithTag(blank, 1080, "ACHN"), kLoadUnknownFormat, kFormatMod, 0x11},
      {"digit below '0'",
       WithTag(blank, 1080,
               "\x20"
               "CHN"),
       kLoadUnknownFormat, kFormatMod, (0x20 - 0x30) & 0xFF},
      // Read as a MOD, whose header then asks for more than the file holds.
      {"MOD before S3M", WithTag(s3mFile, 1080, "M.K."), kLoadReadFailed, kFormatMod, 4},
      {"MOD shorter than its patterns", WithTag(blank, 1080, "M.K."), kLoadReadFailed, kFormatMod, 4},
      {"XM whose header the reader refuses", WithTag(blank, 0, "Extended Module: song"), kLoadUnknownFormat, kFormatXm,
       -1},
      {"XM needs 16 bytes", WithTag(blank, 0, "Extended Module "), kLoadUnknownFormat, 0, -1},
      {"none", blank, kLoadUnknownFormat, 0, -1},
      {"S3M shorter than 1084 bytes", WithTag(std::vector<uint8_t>(600, 0), 44, "SCRM"), kLoadUnknownFormat, kFormatS3m,
       -1},
      {"none, short", std::vector<uint8_t>(100, 0), kLoadUnknownFormat, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoadRig rig = RigWith(c.file);
    player->SongHeader.bytesRead = 777;
    EXPECT_EQ(rig.Load("SONG.S3M"), c.result);
    EXPECT_EQ(player->SongHeader.formatCode, c.format);
    if (c.channels >= 0) {
      EXPECT_EQ(player->SongHeader.channelCount, c.channels);
    }
    if (c.result != 0) {
      EXPECT_EQ(player->SongHeader.bytesRead, 0u);
    }
    EXPECT_EQ(rig.machine->dos().OpenFiles(), 0u);
  }
}

TEST(Detection, ShortS3mWithHeaderEndsWithReadFailure) {
  // A complete S3M header but the file stops before the instrument headers.
  std::vector<uint8_t> f = Bytes(BasicModule());
  f.resize(1000);
  LoadRig rig = RigWith(f);
  EXPECT_EQ(rig.Load("SONG.S3M"), kLoadReadFailed);
  EXPECT_EQ(player->SongHeader.formatCode, kFormatS3m);
  EXPECT_EQ(player->SongHeader.bytesRead, 0u);
}

TEST(Detection, AShortFileIsJudgedByItsOwnBytesAlone) {
  // A 60-byte S3M stops before its channel settings; a 30-byte file holds no
  // signature. Whatever an earlier file left in the read buffer, each gives
  // the answer it gives on its own.
  std::vector<uint8_t> tiny = Bytes(BasicModule());
  tiny.resize(60);
  std::vector<uint8_t> junk(30, 0x41);
  struct Outcome {
    uint8_t result;
    uint16_t channels;
  };
  auto load = [&](const char* before, const char* name) {
    LoadRig rig({{"NONE.BIN", std::vector<uint8_t>(1084, 0x11)},
                 {"SONG.S3M", Bytes(BasicModule())},
                 {"TINY.S3M", tiny},
                 {"JUNK.BIN", junk}});
    if (before) {
      rig.Load(before);
      FreeModule();
    }
    uint8_t result = rig.Load(name);
    return Outcome{result, player->SongHeader.channelCount};
  };
  const Outcome alone = load(nullptr, "TINY.S3M");
  EXPECT_EQ(alone.result, kLoadReadFailed);
  for (const char* before : {"NONE.BIN", "SONG.S3M"}) {
    SCOPED_TRACE(before);
    const Outcome after = load(before, "TINY.S3M");
    EXPECT_EQ(after.result, alone.result);
    EXPECT_EQ(after.channels, alone.channels);
  }
  EXPECT_EQ(load(nullptr, "JUNK.BIN").result, kLoadUnknownFormat);
  EXPECT_EQ(load("SONG.S3M", "JUNK.BIN").result, kLoadUnknownFormat);  // "SCRM" left at 44 must not count
}

TEST(Detection, MissingFileReturnsOneAndReadsNothing) {
  LoadRig rig;
  player->SongHeader.bytesRead = 1234;
  EXPECT_EQ(rig.Load("NOSUCH.S3M"), kLoadCannotOpen);
  EXPECT_EQ(player->SongHeader.bytesRead, 1234u);
  EXPECT_EQ(player->SongHeader.formatCode, 0);
  EXPECT_EQ(rig.machine->dos().OpenFiles(), 0u);
}

TEST(Detection, ARefusedXmLeavesNoSongToWalk) {
  // 33 channels: recognised, but more than the player has.
  std::vector<uint8_t> xm = WithTag(std::vector<uint8_t>(2000, 0), 0, "Extended Module:");
  xm[60] = 20;  // the header's size
  xm[68] = 33;
  LoadRig rig({{"SONG.S3M", Bytes(BasicModule())}, {"OTHER.XM", xm}});
  ASSERT_EQ(rig.Load("SONG.S3M"), 0);
  FreeModule();
  ASSERT_EQ(rig.Load("OTHER.XM"), kLoadUnknownFormat);
  EXPECT_EQ(player->SongHeader.formatCode, kFormatXm);
  EXPECT_EQ(player->SongHeader.instrumentCount, 0);
  EXPECT_EQ(player->SongHeader.patternCount, 0);
  EXPECT_EQ(player->SongHeader.songLength, 0);
  EXPECT_EQ(player->SongHeader.usedChannels, 0);
  EXPECT_EQ(player->SongHeader.patternTable[0].segment, 0);
  EXPECT_EQ(player->SongHeader.instrumentTable[0].segment, 0);
  FixLoopEnds();  // walks nothing
}

// ---------------------------------------------------------------- song variables

TEST(S3mReader, HeaderFields) {
  struct Case {
    const char* what;
    uint8_t tempo;
    uint16_t flags;
    uint16_t version;
    uint8_t expectTempo;
    uint8_t fastSlides;
    uint32_t periodMax;
    uint32_t periodMin;
  };
  const Case cases[] = {
      {"tempo 32", 32, 0, 0x1320, 127, 0, 0xB00, 4},       {"tempo 0", 0, 0, 0x1320, 127, 0, 0xB00, 4},
      {"tempo 33", 33, 0, 0x1320, 33, 0, 0xB00, 4},        {"fast slides flag", 125, 0x40, 0x1320, 125, 1, 0xB00, 4},
      {"version 1300h", 125, 0, 0x1300, 125, 1, 0xB00, 4}, {"amiga limits", 125, 0x10, 0x1320, 125, 0, 0xD60, 0x1C5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s3m::Module m = BasicModule();
    m.initialTempo = c.tempo;
    m.flags = c.flags;
    m.trackerVersion = c.version;
    m.initialSpeed = 3;
    m.globalVolume = 48;
    LoadRig rig = RigWith(Bytes(m));
    ASSERT_EQ(rig.Load("SONG.S3M"), 0);
    EXPECT_EQ(player->SongHeader.initialTempo, c.expectTempo);
    EXPECT_EQ(player->SongHeader.fastVolumeSlides, c.fastSlides);
    EXPECT_EQ(player->SongHeader.periodMax, c.periodMax);
    EXPECT_EQ(player->SongHeader.periodMin, c.periodMin);
    EXPECT_EQ(player->SongHeader.initialSpeed, 3);
    EXPECT_EQ(player->SongHeader.initialGlobalVolume, 48);
    EXPECT_STREQ(player->SongHeader.songName, "test song");
    EXPECT_EQ(player->SongHeader.bpmTempo, 1);
    EXPECT_EQ(player->SongHeader.patternLastRow[255], 63);
  }
}

TEST(S3mReader, OrderWalkSkipsFEAndStopsAtFF) {
  s3m::Module m = BasicModule();
  m.patterns.resize(3, m.patterns[0]);
  m.orders = {0, 0xFE, 1, 0xFF, 2};
  LoadRig rig = RigWith(Bytes(m));
  ASSERT_EQ(rig.Load("SONG.S3M"), 0);
  EXPECT_EQ(player->SongHeader.fileOrderCount, 5);
  EXPECT_EQ(player->SongHeader.songLength, 2);
  EXPECT_EQ(player->SongHeader.orderList[0], 0);
  EXPECT_EQ(player->SongHeader.orderList[1], 1);
  EXPECT_EQ(player->SongHeader.patternsUsed, 2);
  EXPECT_EQ(player->SongHeader.patternCount, 3);
}

TEST(S3mReader, ChannelMapAndPanningCodes) {
  struct Case {
    const char* what;
    uint8_t master;
    bool panningBlock;
    std::vector<uint8_t> settings;  // first bytes; the rest FFh
    std::vector<std::pair<int, uint8_t>> panBytes;
    uint16_t channels;
    std::vector<uint16_t> map;  // file channels 0..
    std::vector<uint8_t> pans;
  };
  const Case cases[] = {
      {"stereo", 0xB0, false, {0, 1, 0xFF, 8, 9, 16}, {}, 4, {0, 1, 0xFF, 2, 3, 0xFF}, {0, 0, 2, 2}},
      {"mono", 0x30, false, {0, 1, 0xFF, 8, 9, 16}, {}, 4, {0, 1, 0xFF, 2, 3, 0xFF}, {1, 1, 1, 1}},
      {"panning block", 0xB0, true, {0xFF, 0, 8}, {{1, 0x05}, {2, 0x2C}}, 2, {0xFF, 0, 1}, {0, 0x2C}},
      {"panning block, channel off", 0xB0, true, {0xFF, 0, 8}, {{0, 0x2F}, {1, 0x23}}, 2, {0xFF, 0, 1}, {0x23, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s3m::Module m = BasicModule();
    std::memset(m.channelSettings, 0xFF, 32);
    std::memcpy(m.channelSettings, c.settings.data(), c.settings.size());
    m.masterVolume = c.master;
    m.writePanning = c.panningBlock;
    std::memset(m.panning, 0, 32);
    for (auto [f, b] : c.panBytes) m.panning[f] = b;
    LoadRig rig = RigWith(Bytes(m));
    ASSERT_EQ(rig.Load("SONG.S3M"), 0);
    EXPECT_EQ(player->SongHeader.channelCount, c.channels);
    for (size_t f = 0; f < c.map.size(); ++f) EXPECT_EQ(player->channelMap[f], c.map[f]) << "file channel " << f;
    for (size_t n = 0; n < c.pans.size(); ++n)
      EXPECT_EQ(player->SongHeader.defaultPanning[n], c.pans[n]) << "channel " << n;
  }
}

TEST(S3mReader, InstrumentRecords) {
  s3m::Instrument looped = Sampled(1000);
  looped.loop = true;
  looped.loopStart = 100;
  looped.loopEnd = 800;
  looped.volume = 40;
  looped.c2Rate = 16726;
  looped.name = "looped one";
  s3m::Instrument overLong = Sampled(1000);
  overLong.loop = true;
  overLong.loopEnd = 1200;
  s3m::Instrument unlooped = Sampled(1000);
  unlooped.loopEnd = 600;  // ignored without the loop flag
  // Loops that start at or after their end play as no loop, the whole sample.
  s3m::Instrument inverted = Sampled(1000);
  inverted.loop = true;
  inverted.loopStart = 900;
  inverted.loopEnd = 500;
  s3m::Instrument pastData = Sampled(1000);
  pastData.loop = true;
  pastData.loopStart = 1000;
  pastData.loopEnd = 1200;
  s3m::Instrument silent;
  silent.type = 2;
  silent.name = "adlib";
  LoadRig rig = RigWith(Bytes(BasicModule({looped, overLong, unlooped, inverted, pastData, silent})));
  ASSERT_EQ(rig.Load("SONG.S3M"), 0);
  ASSERT_EQ(player->SongHeader.instrumentCount, 6);
  EXPECT_EQ(player->SongHeader.instrumentBytes, 5u * 86 + 31);

  struct Expect {
    uint32_t sampleEnd;
    uint8_t loopType;
  };
  const Expect e[] = {{800, 1}, {1000, 1}, {1000, 0}, {1000, 0}, {1000, 0}};
  uint32_t address = 0;
  for (uint16_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    SampleHeader* h = SampleAt(i, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(+h->sampleEnd, e[i].sampleEnd);
    EXPECT_EQ(h->loopType, e[i].loopType);
    EXPECT_EQ(+h->sampleLength, 1000u);
    EXPECT_EQ(+h->cardAddress, address);
    address += h->sampleEnd + 1;
    EXPECT_EQ(h->is16Bit, 0);
    EXPECT_EQ(h->panning, 0x80);
    EXPECT_EQ(h->name[0], 0);
  }
  EXPECT_EQ(SampleAt(0, 0)->defaultVolume, 40);
  EXPECT_EQ(+SampleAt(0, 0)->c4Rate, 16726);
  EXPECT_EQ(+SampleAt(0, 0)->pitchFactor, 2048u);
  EXPECT_EQ(+SampleAt(0, 0)->loopStart, 100u);
  EXPECT_EQ(+SampleAt(1, 0)->pitchFactor, 4096u);
  EXPECT_STREQ(InstrumentAt(0)->name, "looped one");
  EXPECT_EQ(InstrumentAt(5)->sampleCount, 0);
  EXPECT_STREQ(InstrumentAt(5)->name, "adlib");
  EXPECT_EQ(SampleAt(5, 0), nullptr);
  // Sum of the bank counters: the looped sample takes 801 bytes.
  EXPECT_EQ(player->SongHeader.cardBankUsed[0], address);
  // Records follow each other at normalised pointers.
  EXPECT_LT(player->SongHeader.instrumentTable[1].offset, 16);
  EXPECT_EQ(FarToLinear(player->SongHeader.instrumentTable[1]) - FarToLinear(player->SongHeader.instrumentTable[0]),
            86u);
}

TEST(S3mReader, CardAddressesWithAndWithoutDma) {
  for (uint8_t dma : {0, 1}) {
    SCOPED_TRACE(dma);
    s3m::Module m = BasicModule({Sampled(100), Sampled(50), Sampled(10)});
    LoadRig rig = RigWith(Bytes(m));
    SetCardDma(1);
    ASSERT_EQ(rig.Load("SONG.S3M", 0, dma), 0);
    EXPECT_EQ(+SampleAt(0, 0)->cardAddress, 0u);
    EXPECT_EQ(+SampleAt(1, 0)->cardAddress, dma ? 128u : 101u);
    EXPECT_EQ(+SampleAt(2, 0)->cardAddress, dma ? 192u : 152u);
    EXPECT_EQ(player->dmaTimeouts, 0);
  }
}

TEST(S3mReader, DmaChannelZeroUploadsByProgrammedIo) {
  LoadRig rig = RigWith(Bytes(BasicModule({Sampled(100), Sampled(50)})));
  SetCardDma(0);
  ASSERT_EQ(rig.Load("SONG.S3M", 0, 1), 0);
  EXPECT_EQ(player->CardConfig.dmaUpload, 0);
  EXPECT_EQ(+SampleAt(1, 0)->cardAddress, 101u);
  EXPECT_EQ(rig.fake->dmaStarts, 0);
}

TEST(S3mReader, PatternsArePackedIntoTheBlock) {
  s3m::Module m = BasicModule();
  s3m::Pattern tooLong;
  tooLong.lengthWord = 12353;
  m.patterns.push_back(tooLong);
  m.patterns.push_back(s3m::Pattern{});  // empty: 64 row ends
  LoadRig rig = RigWith(Bytes(m));
  ASSERT_EQ(rig.Load("SONG.S3M"), 0);
  EXPECT_NE(player->SongHeader.patternTable[0].segment, 0);
  EXPECT_EQ(player->SongHeader.patternTable[1].segment, 0);
  EXPECT_EQ(player->SongHeader.patternTable[1].offset, 0);
  const uint8_t* empty = FarToHost(player->SongHeader.patternTable[2]);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(empty[i], 0);
  EXPECT_EQ(FarToLinear(player->SongHeader.patternTable[2]) - FarToLinear(player->SongHeader.patternTable[0]),
            player->SongHeader.patternBytes - 64);
  EXPECT_EQ(player->SongHeader.usedChannels, 3);  // channels 0, 1 and 2 hold cells
  // Row 0 of pattern 0: channel 0 note C-4 instrument 0 volume 64;
  // channel 2 E-5 instrument 1 with D0F (plain slide 0Ah, 0Fh).
  const uint8_t* p = FarToHost(player->SongHeader.patternTable[0]);
  const uint8_t row0[] = {0xA0, 0x40, 0x00, 0x40, 0x62, 0x54, 0x01, 0x8A, 0x0F, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(p, p + sizeof row0), std::vector<uint8_t>(row0, row0 + sizeof row0));
}

// ---------------------------------------------------------------- failures

TEST(S3mReader, CutOffLastSampleKeepsEarlierOnes) {
  s3m::Module m = BasicModule({Sampled(1500, 3), Sampled(1500, 9)});
  std::vector<uint8_t> f = Bytes(m);
  s3m::Layout l = s3m::LayoutOf(m);
  f.resize(l.sampleData[1] + 700);
  LoadRig rig = RigWith(f);
  ASSERT_EQ(rig.Load("SONG.S3M"), kLoadReadFailed);
  EXPECT_EQ(player->SongHeader.bytesRead, 0u);
  EXPECT_EQ(player->SongHeader.patternCount, 1);
  EXPECT_NE(player->SongHeader.patternTable[0].segment, 0);
  ASSERT_NE(SampleAt(1, 0), nullptr);
  std::vector<uint8_t> first = Ramp(1500, 3);
  for (uint32_t i = 0; i < 1500; ++i) ASSERT_EQ(rig.CardByte(i), first[i] ^ 0x80) << i;
  // What did arrive of the second sample is in place too.
  uint32_t second = SampleAt(1, 0)->cardAddress;
  std::vector<uint8_t> data = Ramp(1500, 9);
  for (uint32_t i = 0; i < 700; ++i) ASSERT_EQ(rig.CardByte(second + i), data[i] ^ 0x80) << i;
  // The blocks stay for FreeModule.
  uint16_t before = rig.LargestFree();
  FreeModule();
  EXPECT_GT(rig.LargestFree(), before);
}

TEST(S3mReader, CutOffLengthWordLeavesTheReadBuffersAsTheyWere) {
  // The file ends where pattern 1's length word should be: the reader goes
  // on with the length word and the raw rows that its buffers still hold
  // from pattern 0, and the load reports the read failure.
  s3m::Module m = BasicModule();
  s3m::Pattern busy;
  busy.rows.resize(64);
  for (int r = 0; r < 64; ++r) {
    for (int ch = 0; ch < 4; ++ch) {
      busy.rows[r].push_back({ch, s3m::Note(4, r % 12), 1, 40, s3m::Cmd('A'), 3});
    }
  }
  m.patterns = {busy, s3m::Pattern{}};
  m.orders = {0, 1, 255};
  std::vector<uint8_t> f = Bytes(m);
  s3m::Layout l = s3m::LayoutOf(m);
  ASSERT_GT(l.patterns[1], 1084u);
  f.resize(l.patterns[1]);
  LoadRig rig = RigWith(f);
  ASSERT_EQ(rig.Load("SONG.S3M"), kLoadReadFailed);
  ASSERT_NE(player->SongHeader.patternTable[1].segment, 0);
  uint32_t first = FarToLinear(player->SongHeader.patternTable[0]);
  uint32_t second = FarToLinear(player->SongHeader.patternTable[1]);
  uint32_t size = second - first;
  ASSERT_EQ(player->SongHeader.patternBytes, 2 * size);
  EXPECT_EQ(std::memcmp(LinearToHost(first), LinearToHost(second), size), 0);
}

TEST(S3mReader, FileBaseInsideALargerFile) {
  s3m::Module m = BasicModule();
  std::vector<uint8_t> alone = Bytes(m);
  std::vector<uint8_t> inside(3333 + alone.size() + 500, 0xDD);
  std::memset(inside.data(), 0xEE, 3333);
  std::memcpy(inside.data() + 3333, alone.data(), alone.size());

  LoadRig a = RigWith(alone);
  ASSERT_EQ(a.Load("SONG.S3M"), 0);
  SongHeaderRecord first = player->SongHeader;
  vpc::ZeroedBytes dramA = a.Dram();
  std::vector<uint8_t> patterns(FarToHost(player->SongHeader.patternTable[0]),
                                FarToHost(player->SongHeader.patternTable[0]) + player->SongHeader.patternBytes);
  EXPECT_EQ(first.bytesRead, alone.size());
  std::vector<uint8_t> records(FarToHost(player->SongHeader.instrumentTable[0]),
                               FarToHost(player->SongHeader.instrumentTable[0]) + player->SongHeader.instrumentBytes);

  LoadRig b = RigWith(inside);
  ASSERT_EQ(b.Load("SONG.S3M", 3333), 0);
  EXPECT_EQ(player->SongHeader.bytesRead, first.bytesRead);
  EXPECT_EQ(player->SongHeader.instrumentCount, first.instrumentCount);
  EXPECT_EQ(player->SongHeader.patternBytes, first.patternBytes);
  EXPECT_EQ(player->SongHeader.instrumentBytes, first.instrumentBytes);
  EXPECT_EQ(player->SongHeader.usedChannels, first.usedChannels);
  EXPECT_EQ(player->SongHeader.songLength, first.songLength);
  EXPECT_EQ(std::memcmp(player->SongHeader.cardBankUsed, first.cardBankUsed, sizeof first.cardBankUsed), 0);
  EXPECT_EQ(std::memcmp(player->SongHeader.orderList, first.orderList, sizeof first.orderList), 0);
  for (uint16_t i = 0; i < player->SongHeader.instrumentCount; ++i) {
    EXPECT_EQ(+SampleAt(i, 0)->sampleEnd, 1200u - 100u * i);
  }
  EXPECT_EQ(b.Dram(), dramA);
  EXPECT_EQ(std::vector<uint8_t>(FarToHost(player->SongHeader.patternTable[0]),
                                 FarToHost(player->SongHeader.patternTable[0]) + player->SongHeader.patternBytes),
            patterns);
  EXPECT_EQ(std::vector<uint8_t>(FarToHost(player->SongHeader.instrumentTable[0]),
                                 FarToHost(player->SongHeader.instrumentTable[0]) + player->SongHeader.instrumentBytes),
            records);
}

TEST(S3mReader, RefusesCountsTheTablesCannotHold) {
  struct Case {
    const char* what;
    int instruments;
    int patterns;
    int orders;
    bool panning;
  };
  const Case cases[] = {
      {"129 instruments", 129, 1, 2, false}, {"257 patterns", 1, 257, 2, false}, {"257 orders", 1, 1, 257, false},
      {"no instruments", 0, 1, 2, false},    {"no patterns", 1, 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s3m::Module m(4);
    m.writePanning = c.panning;
    m.orders.assign(static_cast<size_t>(c.orders), 0);
    for (int i = 0; i < c.instruments; ++i) m.instruments.push_back(Sampled(40));
    m.patterns.resize(static_cast<size_t>(c.patterns));
    std::vector<uint8_t> f = Bytes(m);
    if (f.size() < 1084) f.resize(1084, 0);
    LoadRig rig = RigWith(f);
    uint16_t before = rig.LargestFree();
    EXPECT_EQ(rig.Load("SONG.S3M"), kLoadUnknownFormat);
    EXPECT_EQ(rig.LargestFree(), before);
    EXPECT_EQ(player->SongHeader.bytesRead, 0u);
    EXPECT_EQ(player->SongHeader.instrumentCount, 0);
    EXPECT_TRUE(rig.fake->writes.empty());  // the card was not touched
  }
}

// Holds conventional memory from the first free paragraph up to `segment`.
uint16_t Fill(LoadRig& rig, uint16_t upTo) {
  uint16_t seg = 0;
  uint16_t largest = 0;
  uint16_t paragraphs = static_cast<uint16_t>(upTo - vpc::Machine::kFirstFreeSegment - 2);
  EXPECT_EQ(rig.machine->dos().Allocate(paragraphs, &seg, &largest), kDosOk);
  return seg;
}

TEST(S3mReader, OutOfMemoryBelowTheTransferBuffer) {
  struct Case {
    const char* what;
    uint16_t fillTo;
    int instruments;
  };
  const Case cases[] = {
      {"instrument record reaches 9000h", 0x8FE0, 6},
      {"pattern starts at 9000h", 0x8FF9, 1},
      {"pattern runs past 9000h", 0x8FF5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<s3m::Instrument> ins;
    for (int i = 0; i < c.instruments; ++i) ins.push_back(Sampled(100));
    LoadRig rig = RigWith(Bytes(BasicModule(ins)));
    Fill(rig, c.fillTo);
    uint16_t before = rig.LargestFree();
    EXPECT_EQ(rig.Load("SONG.S3M"), kLoadOutOfMemory);
    EXPECT_EQ(rig.LargestFree(), before);
    EXPECT_EQ(player->SongHeader.bytesRead, 0u);
    EXPECT_EQ(player->SongHeader.instrumentCount, 0);
    for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(rig.CardByte(i), 0) << "nothing uploaded";
  }
}

TEST(S3mReader, BlocksAreShrunkToTheParagraphsUsed) {
  // Both blocks sit at the bottom of free memory, each with its control
  // paragraph; a pattern block that received nothing keeps no paragraph.
  s3m::Pattern tooLong;
  tooLong.lengthWord = 12353;
  s3m::Module normal = BasicModule();
  s3m::Module none = BasicModule();
  none.patterns = {tooLong};
  for (const s3m::Module* m : {&normal, &none}) {
    SCOPED_TRACE(m == &none ? "no pattern data" : "one pattern");
    LoadRig rig = RigWith(Bytes(*m));
    uint16_t before = rig.LargestFree();
    ASSERT_EQ(rig.Load("SONG.S3M"), 0);
    uint32_t used =
        (player->SongHeader.instrumentBytes + 15) / 16 + 1 + (player->SongHeader.patternBytes + 15) / 16 + 1;
    EXPECT_EQ(before - rig.LargestFree(), used);
    if (m == &none) {
      EXPECT_EQ(player->SongHeader.patternBytes, 0u);
    }
    FreeModule();
    EXPECT_EQ(rig.LargestFree(), before);
  }
}

TEST(S3mReader, FreeModuleReleasesBothBlocks) {
  LoadRig rig = RigWith(Bytes(BasicModule()));
  uint16_t before = rig.LargestFree();
  ASSERT_EQ(rig.Load("SONG.S3M"), 0);
  EXPECT_LT(rig.LargestFree(), before);
  FreeModule();
  EXPECT_EQ(rig.LargestFree(), before);
  FreeModule();  // nothing left to free
  EXPECT_EQ(rig.LargestFree(), before);
}

TEST(S3mReader, SamplesBeyondTheCardAreStoredAtHalfTheirRate) {
  // Seventeen samples of 65535 bytes and a short looped one do not fit in
  // 1 MiB: the longest (the first, of equal ones) are halved until all fit,
  // each stored as the means of its pairs of unsigned bytes, its loop in
  // stored samples.
  std::vector<s3m::Instrument> ins;
  for (int i = 0; i < 17; ++i) ins.push_back(Sampled(0xFFFF, static_cast<uint8_t>(i)));
  ins.back().loop = true;
  ins.back().loopStart = 1000;
  ins.back().loopEnd = 0xFFFF;
  ins.push_back(Sampled(10, 99));
  LoadRig rig = RigWith(Bytes(BasicModule(ins)));
  ASSERT_EQ(rig.Load("SONG.S3M"), 0);
  EXPECT_GT(GetCardMemoryNeeded(), kCardMemorySize);
  EXPECT_LE(GetCardMemoryUsed(), kCardMemorySize);
  for (uint16_t i = 0; i < 18; ++i) {
    const uint32_t halvings = i < 3 ? 1 : 0;
    EXPECT_EQ(GetSampleReduction(i, 0), halvings) << i;
    EXPECT_EQ(+SampleAt(i, 0)->sampleEnd, i == 17 ? 10u : (0xFFFFu >> halvings)) << i;
  }
  // The samples do not overlap.
  for (uint16_t i = 1; i < 18; ++i)
    EXPECT_GE(+SampleAt(i, 0)->cardAddress, SampleAt(i - 1, 0)->cardAddress + SampleAt(i - 1, 0)->sampleEnd + 1) << i;
  const std::vector<uint8_t> first = Ramp(0xFFFF, 0);
  for (uint32_t i = 0; i < 0xFFFF / 2; ++i)
    ASSERT_EQ(rig.CardByte(SampleAt(0, 0)->cardAddress + i), ((first[2 * i] + first[2 * i + 1]) / 2) ^ 0x80) << i;
}

TEST(S3mReader, HalvedSamplesKeepTheirLoops) {
  std::vector<s3m::Instrument> ins;
  for (int i = 0; i < 17; ++i) ins.push_back(Sampled(0xFFFF, static_cast<uint8_t>(i)));
  ins[0].loop = true;
  ins[0].loopStart = 1001;
  ins[0].loopEnd = 0xFFFF;
  LoadRig rig = RigWith(Bytes(BasicModule(ins)));
  ASSERT_EQ(rig.Load("SONG.S3M"), 0);
  ASSERT_EQ(GetSampleReduction(0, 0), 1u);
  EXPECT_EQ(+SampleAt(0, 0)->loopStart, 500u);
  EXPECT_EQ(+SampleAt(0, 0)->sampleEnd, 0x7FFFu);
  EXPECT_EQ(GetSampleRate(0, 0), ins[0].c2Rate) << "the rate the file gives, reported as it is";
}

// ---------------------------------------------------------------- upload paths

void ComparePioAndDma(CardKind kind) {
  s3m::Instrument looped = Sampled(3001, 5);
  looped.loop = true;
  looped.loopStart = 1000;
  looped.loopEnd = 2999;
  s3m::Module m = BasicModule({Sampled(777, 1), looped, Sampled(0xFFFF, 8), Sampled(9, 2)});
  std::vector<uint8_t> f = Bytes(m);

  LoadRig pio = RigWith(f, kind);
  SetCardDma(5);
  ASSERT_EQ(pio.Load("SONG.S3M", 0, 0), 0);
  std::vector<SampleHeader> pioHeaders;
  for (uint16_t i = 0; i < 4; ++i) pioHeaders.push_back(*SampleAt(i, 0));
  vpc::ZeroedBytes pioDram = pio.Dram();

  for (uint8_t channel : {1, 5}) {
    SCOPED_TRACE(static_cast<int>(channel));
    LoadRig dma = RigWith(f, kind);
    SetCardDma(channel);
    ASSERT_EQ(dma.Load("SONG.S3M", 0, 1), 0);
    EXPECT_EQ(player->dmaTimeouts, 0);
    EXPECT_EQ(player->CardConfig.dmaUpload, 1);
    for (uint16_t i = 0; i < 4; ++i) {
      const SampleHeader& a = pioHeaders[i];
      const SampleHeader* b = SampleAt(i, 0);
      EXPECT_EQ(+b->cardAddress % 32, 0u);
      for (uint32_t k = 0; k <= a.sampleEnd; ++k) {
        ASSERT_EQ(dma.CardByte(b->cardAddress + k), pioDram[a.cardAddress + k]) << "sample " << i << " byte " << k;
      }
    }
  }
}

// A load that keeps no sample data places and reduces every sample as one
// that uploads them, and leaves the card's memory untouched.
TEST(Upload, WithoutTheDataTheSamplesArePlacedAndReducedAlike) {
  std::vector<s3m::Instrument> ins;
  for (int i = 0; i < 17; ++i) ins.push_back(Sampled(0xFFFF, static_cast<uint8_t>(i)));
  ins[0].loop = true;
  ins[0].loopStart = 1001;
  ins[0].loopEnd = 0xFFFF;
  ins.push_back(Sampled(10, 99));
  const std::vector<uint8_t> f = Bytes(BasicModule(ins));
  LoadRig kept = RigWith(f);
  ASSERT_EQ(kept.Load("SONG.S3M"), 0);
  std::vector<SampleHeader> headers;
  std::vector<uint32_t> reductions;
  for (uint16_t i = 0; i < 18; ++i) {
    headers.push_back(*SampleAt(i, 0));
    reductions.push_back(GetSampleReduction(i, 0));
  }
  const uint32_t needed = GetCardMemoryNeeded(), used = GetCardMemoryUsed();
  ASSERT_GT(reductions[0], 0u) << "the fixture must need reductions";

  LoadRig dropped = RigWith(f);
  SetSampleDataKept(0);
  ASSERT_EQ(dropped.Load("SONG.S3M"), 0);
  EXPECT_EQ(GetCardMemoryNeeded(), needed);
  EXPECT_EQ(GetCardMemoryUsed(), used);
  for (uint16_t i = 0; i < 18; ++i) {
    SCOPED_TRACE(i);
    const SampleHeader& a = headers[i];
    const SampleHeader* b = SampleAt(i, 0);
    EXPECT_EQ(GetSampleReduction(i, 0), reductions[i]);
    EXPECT_EQ(+b->cardAddress, +a.cardAddress);
    EXPECT_EQ(+b->sampleEnd, +a.sampleEnd);
    EXPECT_EQ(+b->loopStart, +a.loopStart);
    EXPECT_EQ(+b->loopType, +a.loopType);
    EXPECT_TRUE(kept.CardByte(a.cardAddress + 5) != 0 || kept.CardByte(a.cardAddress + 6) != 0) << "the upload the other load made";
    for (uint32_t k = 0; k <= b->sampleEnd; k += 97) ASSERT_EQ(dropped.CardByte(b->cardAddress + k), 0) << k;
  }
}

TEST(Upload, ProgrammedIoAndDmaLeaveTheSameCardMemory) { ComparePioAndDma(CardKind::Fake); }

TEST(Upload, ProgrammedIoAndDmaOnTheCardEmulation) {
  if (!testing_support::RealCardAnswers()) GTEST_SKIP() << "the card emulation does not answer yet";
  ComparePioAndDma(CardKind::Real);
}

TEST(Upload, SpareBytesAfterFixLoopEnds) {
  s3m::Instrument looped = Sampled(500, 4);
  looped.loop = true;
  looped.loopStart = 123;
  looped.loopEnd = 400;
  s3m::Module m = BasicModule({Sampled(300, 1), looped});
  for (uint8_t dma : {0, 1}) {
    SCOPED_TRACE(dma);
    LoadRig rig = RigWith(Bytes(m));
    SetCardDma(3);
    ASSERT_EQ(rig.Load("SONG.S3M", 0, dma), 0);
    const SampleHeader* a = SampleAt(0, 0);
    const SampleHeader* b = SampleAt(1, 0);
    EXPECT_EQ(rig.CardByte(+a->cardAddress + 300), rig.CardByte(+a->cardAddress + 299));
    EXPECT_EQ(rig.CardByte(+a->cardAddress + 299), Ramp(300, 1)[299] ^ 0x80);
    EXPECT_EQ(rig.CardByte(+b->cardAddress + 400), rig.CardByte(+b->cardAddress + 123));
    EXPECT_EQ(rig.CardByte(+b->cardAddress + 123), Ramp(500, 4)[123] ^ 0x80);
  }
}

TEST(Upload, WrongDmaChannelTimesOutAndFallsBackToProgrammedIo) {
  // Channel 2 has no latch code: the card never asks for data.
  s3m::Module m = BasicModule({Sampled(2000, 1), Sampled(50, 2)});
  LoadRig rig = RigWith(Bytes(m));
  SetCardDma(2);
  ASSERT_EQ(rig.Load("SONG.S3M", 0, 1), 0);
  EXPECT_GE(player->dmaTimeouts, 1);
  EXPECT_EQ(player->CardConfig.dmaUpload, 0);
  std::vector<uint8_t> d = Ramp(2000, 1);
  for (uint32_t i = 0; i < 2000; ++i) ASSERT_EQ(rig.CardByte(i), d[i] ^ 0x80) << i;
  const SampleHeader* b = SampleAt(1, 0);
  for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(rig.CardByte(+b->cardAddress + i), Ramp(50, 2)[i] ^ 0x80);
  // Bounded: well under a second of virtual time for the whole load.
  EXPECT_LT(rig.machine->Now(), 1'000'000'000u);
}

}  // namespace

// The intro's song, assets/plim.s3m: the player's own loader takes it, it
// stays within the card's channel budget, uses the player's range of
// effects, is rebuilt bit for bit by its compiler, plays at least 80 seconds
// before the order list wraps, and meets the presentation's cues.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "player/engine/state.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/support/player_rig.h"

namespace {

const std::string kSongPath = std::string(HX_SOURCE_DIR) + "/assets/plim.s3m";

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SongTest : public ::testing::Test, public testing_support::PlayerRig {
 protected:
  void TearDown() override { Clear(); }

  // A machine with a card whose DOS folder offers the committed song.
  uint8_t Load() {
    testing_support::RigOptions options;
    options.files["PLIM.S3M"] = ReadFile(kSongPath);
    Boot(options);
    SetCardIrq(7);
    EnablePanningEffects(1);
    EnableSpeedZeroStop(1);
    return LoadFile("plim.s3m");
  }

  // Starts the song as the presentation does, on the card's timer. Cues
  // below are in its counts (1250 a second) and scaled to the rate in use.
  void Play() {
    ASSERT_EQ(Load(), kLoadOk);
    StartPlayback(0xFF, 36, 1);
    playing = true;
    ASSERT_EQ(player->EngineState.installed, 1);
    ASSERT_EQ(player->EngineState.InterruptRate, 1250);
  }

  // Lets machine time pass until the interrupt count exceeds `cardCount`
  // counts of the card timer.
  bool RunToCount(uint32_t cardCount) {
    const uint64_t count = uint64_t{cardCount} * player->EngineState.InterruptRate / 1250;
    for (int guard = 0; guard < 400'000 && GetSyncCounter() <= count; ++guard) machine->Spend(1'000'000);
    return GetSyncCounter() > count;
  }

  bool playing = false;
};

TEST_F(SongTest, SystemLoaderTakesTheSongWithinTheCardBudget) {
  ASSERT_FALSE(ReadFile(kSongPath).empty()) << kSongPath;
  ASSERT_EQ(Load(), kLoadOk);
  EXPECT_EQ(GetFormat(), kFormatS3m);
  EXPECT_GE(GetUsedChannels(), 8);
  EXPECT_LE(GetUsedChannels(), 14);  // the card keeps its 44.1 kHz rate
  EXPECT_GE(GetInstrumentCount(), 10);
  EXPECT_LT(GetCardMemoryUsed(), 1024u * 1024u);
  EXPECT_EQ(player->SongHeader.stereo, 1);
  for (uint16_t i = 0; i < GetInstrumentCount(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(GetSampleCount(i), 1);
    EXPECT_GT(GetSampleLength(i, 0), 100u);
    if (GetSampleLoopType(i, 0) != 0) {
      // A looped sample ends at its loop end, so nothing past it is wasted.
      EXPECT_EQ(GetSampleEnd(i, 0), GetSampleLength(i, 0));
      EXPECT_LT(GetSampleLoopStart(i, 0), GetSampleEnd(i, 0));
    }
  }
  for (uint16_t p = 0; p < player->SongHeader.patternCount; ++p) {
    EXPECT_NE(player->SongHeader.patternTable[p].segment, 0) << "pattern " << p;
  }
}

// Effect kinds of the player, by the internal codes the conversion gives.
int EffectKind(uint8_t code) {
  switch (code) {
    case 0x00: return 1;  // arpeggio
    case 0x01:
    case 0x02:
    case 0x11:
    case 0x12:
    case 0x21:
    case 0x22: return 2;  // portamento
    case 0x03:
    case 0x05: return 3;  // tone portamento
    case 0x04:
    case 0x06:
    case 0x24: return 4;  // vibrato
    case 0x07: return 5;  // tremolo
    case 0x0A:
    case 0x1A:
    case 0x1B: return 6;   // volume slide
    case 0x19: return 7;   // retrigger
    case 0x09: return 8;   // sample offset
    case 0x1C: return 9;   // note cut
    case 0x1D: return 10;  // note delay
    case 0x16: return 11;  // pattern loop
    case 0x0D: return 12;  // pattern break
    case 0x0B: return 13;  // position jump
    case 0x0F: return 14;  // speed
    case 0x0E: return 15;  // tempo
    case 0x08: return 16;  // panning
    case 0x23: return 17;  // global volume
    default: return 0;
  }
}

TEST_F(SongTest, PackedPatternsUseTheEffectRange) {
  ASSERT_EQ(Load(), kLoadOk);
  std::set<int> kinds;
  std::set<uint8_t> unknown;
  for (uint16_t p = 0; p < player->SongHeader.patternCount; ++p) {
    const uint8_t* at = FarToHost(player->SongHeader.patternTable[p]);
    ASSERT_NE(at, nullptr);
    for (int row = 0; row < 64; ++row) {
      for (uint8_t lead = *at++; lead != 0; lead = *at++) {
        if (lead & kPackNoteInstrument) at += 2;
        if (lead & kPackEffect) {
          uint8_t e = *at++;
          uint8_t code = e & kPackEffectMask;
          if (e & kPackParameter) ++at;
          if (code == kNoEffect) continue;
          int kind = EffectKind(code);
          if (kind == 0) unknown.insert(code);
          else kinds.insert(kind);
        }
        if (lead & kPackVolume) ++at;
      }
    }
  }
  EXPECT_GE(kinds.size(), 12u);
  EXPECT_TRUE(unknown.empty()) << "codes outside the list, first " << int(*unknown.begin());
}

TEST(SongCompiler, RebuildsTheCommittedFileExactly) {
  const std::string compiler = std::string(HX_BINARY_DIR) + "/tools/song/songc";
  const std::string score = std::string(HX_SOURCE_DIR) + "/tools/song/plim.score";
  const std::string out = ::testing::TempDir() + "plim_rebuilt_" + std::to_string(::getpid()) + ".s3m";
  const std::string command = "\"" + compiler + "\" \"" + score + "\" \"" + out + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> rebuilt = ReadFile(out);
  std::remove(out.c_str());
  std::vector<uint8_t> committed = ReadFile(kSongPath);
  ASSERT_EQ(rebuilt.size(), committed.size());
  EXPECT_TRUE(rebuilt == committed) << "assets/plim.s3m is not the compiler's output; rebuild it";
}

TEST(SongCompiler, ReportsScoreFaultsWithTheirLine) {
  const std::string compiler = std::string(HX_BINARY_DIR) + "/tools/song/songc";
  const std::string dir = ::testing::TempDir();
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"channel a\ninstrument k kick\ntrack t inst=k\nC-4 Q\norder\n", ":4: cannot read 'Q'"},
      {"channel a\ninstrument k kick bogus=1\npattern p 64\norder p\n", ":2: instrument k: unknown parameter bogus"},
      {"channel a\ninstrument k tone cycle=4096\npattern p 64\norder p\n",
       "cycle must be a whole number from 8 to 2048"},
      {"channel a\ninstrument k kick\npattern p 32\norder p\n", "needs a control channel"},
      {"channel a\ninstrument k kick\npattern p 64\n  b x~4\norder p\n", ":4: unknown channel b"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string base = dir + "songc_case_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
    { std::ofstream(base + ".score") << c.text; }
    const std::string command =
        "\"" + compiler + "\" \"" + base + ".score\" \"" + base + ".s3m\" 2> \"" + base + ".err\"";
    EXPECT_NE(std::system(command.c_str()), 0);
    std::vector<uint8_t> err = ReadFile(base + ".err");
    std::string text(err.begin(), err.end());
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    std::remove((base + ".score").c_str());
    std::remove((base + ".err").c_str());
    std::remove((base + ".s3m").c_str());
  }
}

// A write that fails part way (here a file-size limit standing in for a full
// disk) leaves what the outputs held before and no temporary file: the song
// and its preview appear whole or not at all.
TEST(SongCompiler, AFailedWriteLeavesTheOldOutputs) {
  const std::string compiler = std::string(HX_BINARY_DIR) + "/tools/song/songc";
  const std::string score = std::string(HX_SOURCE_DIR) + "/tools/song/plim.score";
  const std::string dir = ::testing::TempDir() + "songc_limit_" + std::to_string(::getpid());
  ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  struct Case {
    const char* what;
    const char* options;  // after SCORE OUT.s3m
    const char* file;     // the output that cannot be written whole
  };
  const Case cases[] = {
      {"song", "", "out.s3m"},
      {"preview", "--preview \"$D/out.wav\" --seconds 2", "out.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir + "/" + c.file;
    { std::ofstream(target) << "earlier contents\n"; }
    // 64 blocks of 512 bytes: less than the song or two seconds of preview.
    {
      std::ofstream script(dir + "/run.sh");
      script << "D='" << dir << "'\ntrap '' XFSZ\nulimit -f 64\nexec '" << compiler << "' '" << score
             << "' \"$D/out.s3m\" " << c.options << " >/dev/null 2>\"$D/err\"\n";
    }
    EXPECT_NE(std::system(("sh '" + dir + "/run.sh'").c_str()), 0);
    std::vector<uint8_t> now = ReadFile(target);
    EXPECT_TRUE(std::string(now.begin(), now.end()) == "earlier contents\n")
        << c.file << " now holds " << now.size() << " bytes of a partial write";
    std::vector<uint8_t> err = ReadFile(dir + "/err");
    EXPECT_NE(std::string(err.begin(), err.end()).find("cannot write"), std::string::npos);
    const std::string left = dir + "/left";
    std::system(("ls -A '" + dir + "' | grep -c songc > '" + left + "'").c_str());
    std::vector<uint8_t> count = ReadFile(left);
    EXPECT_EQ(std::string(count.begin(), count.end()), "0\n") << "a temporary file was left";
    std::remove(target.c_str());
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Played by the engine on the machine, headless: each
// scene's cue finds the song in the section written for it, and the order
// list wraps only after the presentation's 80 seconds.
TEST_F(SongTest, SectionsMeetTheCuesAndTheSongOutlastsTheIntro) {
  Play();
  struct Cue {
    uint32_t count;
    uint16_t order;
    uint8_t row;
  };
  // Half a row after each cue (63 counts) the row written for it plays.
  const Cue cues[] = {
      {14000, 2, 0},  {18000, 3, 0},  {20000, 3, 16}, {22000, 4, 0},  {25000, 4, 24},  {28000, 4, 48},
      {30000, 5, 0},  {33000, 5, 24}, {35000, 5, 40}, {39000, 6, 8},  {41000, 6, 24},  {44000, 7, 0},
      {46250, 8, 0},  {52000, 8, 46}, {54000, 8, 62}, {56000, 10, 0}, {59000, 10, 24}, {62000, 11, 0},
      {67000, 12, 0}, {71500, 13, 0}, {73000, 14, 0}, {79500, 16, 0}, {90000, 18, 0},  {100000, 19, 16},
  };
  for (const Cue& c : cues) {
    SCOPED_TRACE(c.count);
    ASSERT_TRUE(RunToCount(c.count + 63));
    EXPECT_EQ(GetCurrentOrder(), c.order);
    EXPECT_EQ(GetCurrentRow(), c.row);
    EXPECT_EQ(GetLoopCount(), 0);
  }
  // Still within the first pass at 80 s; the wrap comes later.
  ASSERT_TRUE(RunToCount(100000));
  EXPECT_EQ(GetLoopCount(), 0);
  uint32_t wrapped = 0;  // in card-timer counts
  for (uint32_t count = 100000; count < 125000 && wrapped == 0; count += 125) {
    ASSERT_TRUE(RunToCount(count));
    if (GetLoopCount() != 0) wrapped = count;
  }
  ASSERT_NE(wrapped, 0u) << "the song never wrapped";
  EXPECT_GT(wrapped, 100000u);
}

}  // namespace

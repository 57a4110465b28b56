// Pattern delays as the trackers time them: at speed 1 too, the rightmost
// or the leftmost of several on one row by format, and a break beside a
// delay in a MOD.
#include <gtest/gtest.h>

#include <vector>

#include "player/player.h"
#include "player/state.h"
#include "tests/support/playback_fixture.h"
#include "tools/mod/mod_writer.h"

namespace {

using playertest::At;
using playertest::Fx;
using playertest::MakePattern;
using playertest::MakeSong;
using playertest::PlaybackTest;

class DelaysTest : public PlaybackTest {
 protected:
  // Rows played, as (order, row), one entry per row step, for `steps` steps
  // from the first row on.
  std::vector<std::pair<int, int>> RowSteps(int steps) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < steps; ++i) {
      NextRow();
      out.emplace_back(GetCurrentOrder(), GetCurrentRow());
    }
    return out;
  }

  void PlayMod(const mod::Module& m) {
    ASSERT_EQ(LoadBytes(mod::Write(m), "TEST.MOD"), kLoadOk);
    Start();
    ASSERT_EQ(player->EngineState.installed, 1);
  }

  static mod::Module ModSong(std::vector<std::vector<mod::Cell>> first, int rows = 64) {
    mod::Module m;
    m.orders = {0, 1};
    mod::Sample s;
    s.data.assign(1000, 20);
    s.loopLength = 1000;
    m.samples = {s};
    mod::Pattern p;
    p.rows = std::move(first);
    p.rows.resize(static_cast<size_t>(rows));
    mod::Pattern q;
    q.rows.resize(64);
    m.patterns = {p, q};
    return m;
  }
};

using Steps = std::vector<std::pair<int, int>>;

// A delay counts at speed 1 (the row has no tick after its row tick).
TEST_F(DelaysTest, APatternDelayHoldsTheRowAtSpeedOne) {
  Play(MakeSong({MakePattern({{0, {At(0, 0x40, 1, 'A', 0x01)}}, {1, {Fx(0, 'S', 0xE2)}}})}, {0}));
  EXPECT_EQ(RowSteps(5), (Steps{{0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 2}}));
}

// Two delays on one row: an S3M takes the leftmost, a MOD the rightmost.
TEST_F(DelaysTest, SeveralDelaysOnARowLeftmostInS3mRightmostInMod) {
  Play(MakeSong({MakePattern({{1, {Fx(0, 'S', 0xE1), Fx(1, 'S', 0xE3)}}})}, {0}));
  EXPECT_EQ(RowSteps(5), (Steps{{0, 0}, {0, 1}, {0, 1}, {0, 2}, {0, 3}}));
  Clear();
  PlayMod(ModSong({{}, {{0, 0, 0, 0xE, 0xE1}, {1, 0, 0, 0xE, 0xE3}}}));
  EXPECT_EQ(RowSteps(6), (Steps{{0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 2}}));
}

// A MOD break beside a delay goes on at the row after the break's target.
TEST_F(DelaysTest, AModBreakBesideADelayEntersOneRowPastItsTarget) {
  PlayMod(ModSong({{{0, 0, 0, 0xD, 0x05}, {1, 0, 0, 0xE, 0xE2}}}));
  EXPECT_EQ(RowSteps(4), (Steps{{0, 0}, {0, 0}, {0, 0}, {1, 6}}));
  Clear();
  PlayMod(ModSong({{{0, 0, 0, 0xD, 0x05}}}));
  EXPECT_EQ(RowSteps(2), (Steps{{0, 0}, {1, 5}}));
}

}  // namespace

// Pattern break and position jump on one row, tone portamento toward a lower
// pitch, a volume-column slide beside an effect with a zero parameter, and
// the envelope and auto-vibrato arithmetic on falling values.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "player/engine/effects.h"
#include "player/engine/tables.h"
#include "player/state.h"
#include "tests/support/playback_fixture.h"

namespace {

using namespace playertest;

constexpr uint8_t C4 = s3m::Note(4, 0);
constexpr uint8_t C5 = s3m::Note(5, 0);

struct BreakJumpCase {
  const char* name;
  std::vector<s3m::Cell> row0;
  int order;  // entered at the next row step
  int row;
  int loops;
};

class BreakJumpTest : public PlaybackTest, public ::testing::WithParamInterface<BreakJumpCase> {};

TEST_P(BreakJumpTest, TheNextRowStepGoesWhereTheRowSays) {
  const BreakJumpCase& c = GetParam();
  Play(MakeSong({MakePattern({{0, c.row0}}), MakePattern({}), MakePattern({})}, {0, 1, 2}));
  RunToRow(1);
  EXPECT_EQ(GetCurrentOrder(), c.order) << c.name;
  EXPECT_EQ(GetCurrentRow(), c.row) << c.name;
  EXPECT_EQ(GetLoopCount(), c.loops) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BreakJumpTest,
    ::testing::Values(BreakJumpCase{"break alone", {Fx(0, 'C', 0x10)}, 1, 10, 0},
                      BreakJumpCase{"jump alone", {Fx(0, 'B', 2)}, 2, 0, 0},
                      // A jump on a lower channel: the break goes to the jump's order.
                      BreakJumpCase{"jump then break", {Fx(0, 'B', 2), Fx(1, 'C', 0x10)}, 2, 10, 0},
                      // A jump on a higher channel: the jump's order at the break's row.
                      BreakJumpCase{"break then jump", {Fx(0, 'C', 0x10), Fx(1, 'B', 2)}, 2, 10, 0},
                      // Back to the current order on a lower channel: a loop counted once.
                      BreakJumpCase{"jump back then break", {Fx(0, 'B', 0), Fx(1, 'C', 0x05)}, 0, 5, 1}),
    [](const ::testing::TestParamInfo<BreakJumpCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(PlaybackTest, BreakOnTheLastOrderWrapsToTheFirstAndCountsALoop) {
  Play(MakeSong({MakePattern({}), MakePattern({{0, {Fx(0, 'C', 0x03)}}})}, {0, 1}));
  RunToRow(64);
  ASSERT_EQ(GetCurrentOrder(), 1);
  EXPECT_EQ(player->EngineState.breakOrder, 0);
  EXPECT_EQ(GetLoopCount(), 1);
  NextRow();
  EXPECT_EQ(GetCurrentOrder(), 0);
  EXPECT_EQ(GetCurrentRow(), 3);
}

TEST_F(PlaybackTest, TonePortamentoDownwardNeverPassesALowerTarget) {
  Play(MakeSong({MakePattern({{0, {At(0, C5, 1)}},
                              {1, {At(0, C4, 0, 'G', 0x30)}},  // target 1712, 192 per tick
                              {2, {Fx(0, 'G', 0x00)}}})},
                {0}));
  RunToRow(1);
  EXPECT_EQ(player->Channels[0].period, 856u);
  EXPECT_EQ(player->Channels[0].portaTarget, 1712u);
  std::vector<uint32_t> periods;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(NextTick());
    periods.push_back(player->Channels[0].period);
  }
  // 856 + 192 x 4 = 1624; the fifth step takes only the 88 left; the row
  // tick between the rows does not slide.
  EXPECT_EQ(periods, (std::vector<uint32_t>{1048, 1240, 1432, 1624, 1712, 1712}));
  ASSERT_TRUE(NextTick());
  EXPECT_EQ(player->Channels[0].period, 1712u);
  EXPECT_EQ(player->Channels[0].frequency, FrequencyOf(1712));
}

TEST_F(PlaybackTest, VolumeColumnSlidesLeaveTheEffectParameterAlone) {
  // The column's zero slide speed is its own; it neither takes the channel's
  // memory nor changes the parameter the effect column's handler receives.
  s3m::Module m =
      MakeSong({MakePattern({{0, {At(0, C4, 1, 'D', 0x04)}}, {1, {At(0, s3m::kNoNote, 0, 'V', 0x00, 0x50)}}})}, {0});
  Play(m);
  player->SongHeader.fastVolumeSlides = 1;
  RunToRow(1);
  EXPECT_EQ(player->Channels[0].paramMemory, 0x04);
  EXPECT_EQ(player->Channels[0].effectParam, 0x00);
  EXPECT_EQ(GetGlobalVolume(), 0);
  EXPECT_EQ(player->Channels[0].volume, 64 - 6 * 4);  // row 0 slides on its row tick too
}

TEST(EnvelopeArithmetic, FallingSegmentsTruncateTowardZero) {
  // 64 down to 0 over three ticks: 64 - 21.3 and 64 - 42.7 give 43 and 22.
  ChannelState c{};
  c.volEnvFlags = c.panEnvFlags = 1;
  c.volEnvCount = c.panEnvCount = 2;
  c.volEnvX[1] = c.panEnvX[1] = 3;
  c.volEnvY[0] = 64;
  c.panEnvY[0] = 0;
  c.panEnvY[1] = 64;
  std::vector<int> volume, panning;
  for (int i = 0; i < 4; ++i) {
    VolumeEnvelopeStep(c);
    PanningEnvelopeStep(c);
    volume.push_back(c.volEnvValue);
    panning.push_back(c.panEnvValue);
  }
  EXPECT_EQ(volume, (std::vector<int>{43, 22, 0, 0}));
  EXPECT_EQ(panning, (std::vector<int>{21, 42, 64, 64}));
  EXPECT_EQ(c.volEnvPos, 2);  // held one before the last point
}

TEST(EnvelopeArithmetic, AutoVibratoSweepHoldsAtKeyOffAndThenReachesFullDepth) {
  ChannelState c{};
  c.autoVibTable = WaveTables[kWaveSquare];
  c.autoVibDepth = 3;
  c.autoVibRate = 0x80;  // from 0 straight to the square's negative half
  c.autoVibSweep = 4;
  AutoVibratoStep(c);  // sweep 1 of 4: -256 x 3 / 4 = -192, >> 8 = -1
  EXPECT_EQ(c.autoVibSweepPos, 1);
  EXPECT_EQ(c.autoVibDelta, -1);
  c.keyReleased = 1;
  AutoVibratoStep(c);  // position 0: +768 x 1 / 4 = 192, >> 8 = 0
  EXPECT_EQ(c.autoVibSweepPos, 1);
  EXPECT_EQ(c.autoVibDelta, 0);
  c.keyReleased = 0;
  for (int i = 0; i < 3; ++i) AutoVibratoStep(c);
  EXPECT_EQ(c.autoVibSweepPos, 0xFF);  // reached 4: full depth from now on
  EXPECT_EQ(c.autoVibDelta, -3);       // position 80h: -768 >> 8
  c.autoVibDepth = 0;
  AutoVibratoStep(c);
  EXPECT_EQ(c.autoVibDelta, 0);
  EXPECT_EQ(c.autoVibPos, 0x80);  // no depth: the position stands
}

}  // namespace

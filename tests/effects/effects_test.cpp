// The effect handlers, played from small fixture songs on the machine and
// watched through the engine state and the query operations.
#include <gtest/gtest.h>

#include <vector>

#include "player/engine/arithmetic.h"
#include "player/engine/effects.h"
#include "player/engine/tables.h"
#include "player/state.h"
#include "tests/support/playback_fixture.h"

namespace {

using namespace playertest;

constexpr uint8_t C4 = s3m::Note(4, 0);
constexpr uint8_t C5 = s3m::Note(5, 0);

class EffectsTest : public PlaybackTest {
 protected:
  ChannelState& ch(int n = 0) { return player->Channels[n]; }

  // Plays one pattern (order list {0}) on the given rows.
  void PlayRows(const std::vector<RowCells>& rows, uint8_t speed = 6, int channels = 4) {
    Play(MakeSong({MakePattern(rows)}, {0}, channels, speed));
  }

  // The channel's volume after each of the next n ticks.
  std::vector<int> VolumesOverTicks(int n, int channel = 0) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(NextTick());
      out.push_back(player->Channels[channel].volume);
    }
    return out;
  }
};

// ---------------------------------------------------------------- volume slides

TEST_F(EffectsTest, VolumeSlideRemembersTheLastNonzeroParameterOfAnyEffect) {
  PlayRows({{0, {At(0, C4, 1, 'D', 0x04)}},
            {1, {Fx(0, 'D', 0x00)}},
            {2, {Fx(0, 'S', 0x01)}},  // filter: no action, but its parameter is remembered
            {3, {Fx(0, 'D', 0x00)}}});
  RunToRow(0);
  EXPECT_EQ(ch().volume, 64);  // no slide on the row tick without fast slides
  EXPECT_EQ(VolumesOverTicks(5), (std::vector<int>{60, 56, 52, 48, 44}));
  NextTick();  // row 1: zero parameter takes 04h again
  EXPECT_EQ(ch().effect, kFxVolumeSlide);
  EXPECT_EQ(ch().effectParam, 0x04);
  EXPECT_EQ(VolumesOverTicks(5), (std::vector<int>{40, 36, 32, 28, 24}));
  NextRow();  // row 2
  EXPECT_EQ(ch().volume, 24);
  RunTicks(5);
  NextTick();  // row 3: the filter's 1 is the memory now
  EXPECT_EQ(ch().effectParam, 0x01);
  EXPECT_EQ(VolumesOverTicks(5), (std::vector<int>{23, 22, 21, 20, 19}));
}

// ---------------------------------------------------------------- portamento

TEST_F(EffectsTest, PortamentoUnitsNormalFineAndExtraFine) {
  PlayRows({{0, {At(0, C4, 1, 'F', 0x10)}},  // 01h: 64 per tick after the row tick
            {1, {Fx(0, 'F', 0xF1)}},         // 11h: 4 once
            {2, {Fx(0, 'F', 0xE1)}},         // 21h: 1 once
            {3, {Fx(0, 'E', 0xF2)}}});       // 12h: 8 down once
  RunToRow(0);
  EXPECT_EQ(ch().period, 1712u);
  NextTick();
  EXPECT_EQ(ch().period, 1648u);
  RunTicks(4);
  EXPECT_EQ(ch().period, 1712u - 5 * 64);
  NextRow();
  EXPECT_EQ(ch().effect, kFxFinePortamentoUp);
  EXPECT_EQ(ch().period, 1392u - 4);
  RunTicks(5);
  EXPECT_EQ(ch().period, 1388u);  // fine slides act on the row tick only
  NextTick();
  EXPECT_EQ(ch().effect, kFxExtraFinePortamentoUp);
  EXPECT_EQ(ch().period, 1387u);
  NextRow();
  EXPECT_EQ(ch().effect, kFxFinePortamentoDown);
  EXPECT_EQ(ch().period, 1395u);
}

TEST_F(EffectsTest, TonePortamentoNeverOvershootsAndKeepsItsTarget) {
  PlayRows({{0, {At(0, C4, 1)}},
            {1, {At(0, C5, 0, 'G', 0x10)}},  // target C-5 (856), 64 per tick
            {2, {Fx(0, 'G', 0x00)}},         // no note: same target, same speed
            {3, {Fx(0, 'G', 0x00)}},
            {4, {Fx(0, 'G', 0x00)}}});
  RunToRow(1);
  EXPECT_EQ(ch().period, 1712u);  // the note is not struck
  EXPECT_EQ(ch().portaTarget, 856u);
  EXPECT_EQ(ch().portaSpeed, 64);
  std::vector<uint32_t> periods;
  for (int i = 0; i < 23; ++i) {
    ASSERT_TRUE(NextTick());
    periods.push_back(ch().period);
    EXPECT_GE(ch().period, 856u);
    EXPECT_EQ(ch().portaTarget, 856u);
  }
  const std::vector<uint32_t> expected = {1648, 1584, 1520, 1456, 1392,        // row 1
                                          1392, 1328, 1264, 1200, 1136, 1072,  // row 2
                                          1072, 1008, 944,  880,  856,  856,   // row 3
                                          856,  856,  856,  856,  856,  856};  // row 4
  EXPECT_EQ(periods, expected);
}

TEST_F(EffectsTest, TonePortamentoInLinearPitchSlidesInSixtyFourthsOfASemitone) {
  ASSERT_EQ(
      Load(MakeSong(
          {MakePattern(
              {{0, {At(0, C4, 1)}}, {1, {At(0, C5, 0, 'G', 0x10)}}, {2, {Fx(0, 'G', 0x00)}}, {3, {Fx(0, 'G', 0x00)}}})},
          {0})),
      kLoadOk);
  player->SongHeader.linearPitch = 1;
  StartPlayback(0x30, 0x24, 0);
  RunToRow(1);
  EXPECT_EQ(ch().portaTarget, static_cast<uint32_t>((5 * 12) * 64));
  std::vector<std::pair<int, int>> ends;
  for (int row = 1; row <= 3; ++row) {
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(NextTick());
      const int pitch = (ch().pitchOctave * 12 + ch().pitchSemitone) * 64 + ch().pitchFine;
      EXPECT_LE(pitch, 5 * 12 * 64);
    }
    ends.emplace_back(ch().pitchOctave, ch().pitchSemitone);
    if (row < 3) {
      ASSERT_TRUE(NextTick());
    }
  }
  EXPECT_EQ(ends, (std::vector<std::pair<int, int>>{{4, 5}, {4, 10}, {5, 0}}));
  EXPECT_EQ(ch().pitchFine, 0);
}

// In linear pitch a struck note leaves its own pitch as the target, so a
// tone portamento without a note stays on it instead of sliding away.
TEST_F(EffectsTest, TonePortamentoWithoutANoteKeepsTheStruckPitchInLinearMode) {
  ASSERT_EQ(Load(MakeSong({MakePattern({{0, {At(0, C4, 1)}}, {1, {Fx(0, 'G', 0x10)}}, {2, {Fx(0, 'G', 0x00)}}})}, {0})),
            kLoadOk);
  player->SongHeader.linearPitch = 1;
  StartPlayback(0x30, 0x24, 0);
  RunToRow(0);
  EXPECT_EQ(ch().portaTarget, static_cast<uint32_t>(4 * 12 * 64));
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(NextTick());
    EXPECT_EQ(ch().pitchOctave, 4);
    EXPECT_EQ(ch().pitchSemitone, 0);
    EXPECT_EQ(ch().pitchFine, 0);
  }
}

TEST_F(EffectsTest, SampleOffsetPastTheEndStopsTheVoiceInTheOtherMode) {
  ASSERT_EQ(Load(MakeSong({MakePattern({{0, {At(0, C4, 1, 'O', 0x08)}}, {1, {At(0, C4, 1, 'O', 0x04)}}})}, {0})),
            kLoadOk);
  player->SongHeader.offsetPastEndMode = 1;
  StartPlayback(0x30, 0x24, 0);
  RunToRow(0);
  EXPECT_EQ(ch().startOffset, 0);
  EXPECT_EQ(ch().voiceRequest, kVoiceStop);
  NextRow();
  EXPECT_EQ(ch().startOffset, 0x400);
  EXPECT_EQ(ch().voiceRequest, kVoiceStart);
}

TEST_F(EffectsTest, GlissandoMakesTonePortamentoStepInSemitones) {
  PlayRows({{0, {At(0, C4, 1)}}, {1, {Fx(0, 'S', 0x11)}}, {2, {At(0, C5, 0, 'G', 0x08)}}});
  RunToRow(1);
  EXPECT_EQ(ch().glissando, 1);
  NextRow();
  NextTick();
  EXPECT_EQ(ch().period, 1712u - 32);
  EXPECT_EQ(ch().frequency, FrequencyOf(1616));  // C#-4: between two notes counts as the higher
}

// ---------------------------------------------------------------- arpeggio

TEST_F(EffectsTest, ArpeggioPlaysBaseLowNibbleHighNibbleAndRepeatsWithZero) {
  PlayRows({{0, {At(0, C4, 1, 'J', 0x37)}}, {1, {Fx(0, 'J', 0x00)}}});
  RunToRow(0);
  const uint16_t base = FrequencyOf(1712);
  const uint16_t g4 = FrequencyOf(NotePeriod(0x1000, 7 * 64, 4));
  const uint16_t ds4 = FrequencyOf(NotePeriod(0x1000, 3 * 64, 4));
  EXPECT_EQ(base, 191);
  EXPECT_EQ(ch().arpFrequency[0], base);
  EXPECT_EQ(ch().arpFrequency[1], g4);
  EXPECT_EQ(ch().arpFrequency[2], ds4);
  EXPECT_EQ(ch().arpNotes[0], 0x47);
  EXPECT_EQ(ch().arpNotes[1], 0x43);

  machine->trace().Clear();
  machine->trace().enabled = true;
  RunTicks(12);  // rows 0 and 1; the row-2 tick's voice update is still to come
  machine->trace().enabled = false;
  std::vector<uint16_t> written;
  for (const CardWrite& w : CardWrites(machine->trace().records))
    if (w.voice == 0 && w.reg == 0x01) written.push_back(w.value);
  std::vector<uint16_t> expected;
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {base, g4, ds4});
  ASSERT_GE(written.size(), expected.size());
  written.resize(expected.size());
  EXPECT_EQ(written, expected);
}

TEST_F(EffectsTest, ArpeggioStepsPastOctaveNineStayOnItsLastNote) {
  PlayRows({{0, {At(0, s3m::Note(9, 9), 1, 'J', 0x31)}}});
  RunToRow(0);
  EXPECT_EQ(ch().arpNotes[0], 0x9A);  // A-9 + 1: A#-9
  EXPECT_EQ(ch().arpNotes[1], 0x9B);  // A-9 + 3 would be C-10: held at B-9
  EXPECT_EQ(ch().arpFrequency[2], FrequencyOf(NotePeriod(0x1000, 11 * 64, 9)));
}

// ---------------------------------------------------------------- speed and tempo

struct TempoCase {
  uint8_t param;
  uint8_t tempo;
};

class SetTempoTest : public EffectsTest, public ::testing::WithParamInterface<TempoCase> {};

TEST_P(SetTempoTest, TempoFrom32IsTakenAndTheRestIgnored) {
  const TempoCase c = GetParam();
  PlayRows({{0, {Fx(0, 'T', c.param)}}});
  RunToRow(0);
  EXPECT_EQ(GetTempo(), c.tempo);
  const uint32_t q = c.tempo * 2u / 5u;
  EXPECT_EQ(player->EngineState.TickIncrement, static_cast<uint32_t>((static_cast<uint64_t>(q) << 32) / 1000));
}

INSTANTIATE_TEST_SUITE_P(Params, SetTempoTest,
                         ::testing::Values(TempoCase{0x1F, 125}, TempoCase{0x20, 0x20}, TempoCase{0x21, 0x21},
                                           TempoCase{0xFF, 0xFF}));

TEST_F(EffectsTest, SpeedZeroStopsTheRowsWhileTickEffectsGoOn) {
  PlayRows({{0, {At(0, C4, 1, 'A', 0x00), At(1, C4, 1, 'D', 0x01)}}, {1, {At(0, C5, 1)}}});
  RunTicks(6);  // the first row
  EXPECT_EQ(GetLoopCount(), 0xFF);
  EXPECT_EQ(GetSpeed(), 0);
  RunTicks(20);
  EXPECT_EQ(GetCurrentRow(), 0);
  EXPECT_EQ(ch().noteOctave, 4);
  EXPECT_EQ(ch(1).volume, 64 - 20);
}

TEST_F(EffectsTest, SpeedZeroIsIgnoredWhenItMayNotStopTheSong) {
  PlayRows({{0, {At(0, C4, 1, 'A', 0x00)}}, {1, {At(0, C5, 1)}}});
  EnableSpeedZeroStop(0);
  RunToRow(1);
  EXPECT_EQ(GetLoopCount(), 0);
  EXPECT_EQ(GetSpeed(), 6);
  EXPECT_EQ(GetCurrentRow(), 1);
}

// ---------------------------------------------------------------- song position

TEST_F(EffectsTest, SongWidePatternLoopPlaysItsBodyThreeTimes) {
  PlayRows({{1, {Fx(0, 'S', 0xB0)}}, {3, {Fx(0, 'S', 0xB2)}}});
  std::vector<int> rows;
  for (int i = 0; i < 12; ++i) {
    NextRow();
    rows.push_back(GetCurrentRow());
  }
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5}));
  EXPECT_EQ(player->EngineState.globalLoopCount, 0);
}

TEST_F(EffectsTest, PatternBreakBeyondTheLastRowGoesToTheFirstRowOfTheNextOrder) {
  // C64 names a row the next pattern lacks: play goes on at its first row;
  // C63 is its last.
  for (uint8_t param : {0x64, 0x70, 0x99}) {
    SCOPED_TRACE(param);
    Play(MakeSong({MakePattern({{0, {Fx(0, 'C', param)}}}), MakePattern({{0, {At(0, C4, 1)}}})}, {0, 1}));
    RunToRow(1);
    EXPECT_EQ(GetCurrentOrder(), 1);
    EXPECT_EQ(GetCurrentRow(), 0);
    EXPECT_EQ(ch().noteOctave, 4);
    Clear();
  }
  Play(MakeSong({MakePattern({{0, {Fx(0, 'C', 0x63)}}}), MakePattern({{63, {At(0, C4, 1)}}})}, {0, 1}));
  RunToRow(1);
  EXPECT_EQ(GetCurrentOrder(), 1);
  EXPECT_EQ(GetCurrentRow(), 63);
  EXPECT_EQ(ch().noteOctave, 4);
  NextRow();  // past the last order: the song wraps and counts a loop
  EXPECT_EQ(GetCurrentOrder(), 0);
  EXPECT_EQ(GetCurrentRow(), 0);
  EXPECT_EQ(GetLoopCount(), 1);
}

struct JumpCase {
  uint8_t target;
  uint16_t order;  // entered at the next row step
  uint8_t loops;
};

class PositionJumpTest : public EffectsTest, public ::testing::WithParamInterface<JumpCase> {};

TEST_P(PositionJumpTest, JumpsBackCountALoop) {
  const JumpCase c = GetParam();
  Play(MakeSong({MakePattern({{1, {Fx(0, 'B', c.target)}}}), MakePattern({})}, {0, 1}));
  RunToRow(2);
  EXPECT_EQ(GetCurrentOrder(), c.order);
  EXPECT_EQ(GetCurrentRow(), 0);
  EXPECT_EQ(GetLoopCount(), c.loops);
}

INSTANTIATE_TEST_SUITE_P(Targets, PositionJumpTest,
                         ::testing::Values(JumpCase{0, 0, 1},      // the current order
                                           JumpCase{1, 1, 0},      // forward
                                           JumpCase{2, 0, 1},      // songLength: wraps to the restart order
                                           JumpCase{200, 0, 1}));  // beyond: held at songLength

// ---------------------------------------------------------------- sample offset

struct OffsetCase {
  uint8_t param;
  bool withNote;
  uint16_t startOffset;
};

class SampleOffsetTest : public EffectsTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(SampleOffsetTest, OffsetInsideTheSampleOrFromItsStart) {
  const OffsetCase c = GetParam();
  // The fixture sample has 2000 bytes.
  PlayRows({{0, {At(0, C4, 1)}}, {1, {c.withNote ? At(0, C5, 1, 'O', c.param) : Fx(0, 'O', c.param)}}});
  RunToRow(1);
  EXPECT_EQ(ch().startOffset, c.startOffset);
  EXPECT_EQ(ch().voiceRequest, c.withNote ? kVoiceStart : kVoiceNone);
}

INSTANTIATE_TEST_SUITE_P(Offsets, SampleOffsetTest,
                         ::testing::Values(OffsetCase{0x04, true, 0x400}, OffsetCase{0x07, true, 0x700},
                                           OffsetCase{0x08, true, 0},  // 2048: past the end
                                           OffsetCase{0xFF, true, 0}, OffsetCase{0x04, false, 0}));  // no note struck

TEST_F(EffectsTest, SampleOffsetAtTheSamplesEndIsPastIt) {
  // A sample of 1024 bytes: an offset of 3 x 256 is inside it, 4 x 256 is its
  // end, where nothing is left to play (the voice stops in the MOD mode).
  for (uint8_t offsetPastEndMode : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(offsetPastEndMode));
    s3m::Module m = MakeSong({MakePattern({{0, {At(0, C4, 1, 'O', 0x03)}}, {1, {At(0, C4, 1, 'O', 0x04)}}})}, {0});
    m.instruments = {SquareSample(1024)};
    ASSERT_EQ(Load(m), kLoadOk);
    player->SongHeader.offsetPastEndMode = offsetPastEndMode;
    StartPlayback(0x30, 0x24, 0);
    RunToRow(0);
    EXPECT_EQ(ch().startOffset, 0x300);
    EXPECT_EQ(ch().voiceRequest, kVoiceStart);
    NextRow();
    EXPECT_EQ(ch().startOffset, 0);
    EXPECT_EQ(ch().voiceRequest, offsetPastEndMode == 1 ? kVoiceStop : kVoiceStart);
    StopPlayback();
    FreeModule();
  }
}

TEST_F(EffectsTest, SampleOffsetAfterAMissingInstrumentStaysAtTheSilencedStart) {
  // Row 1 names an instrument the song lacks: the channel is silenced, and the
  // offset must not count against the sample it played before.
  PlayRows({{0, {At(0, C4, 1)}}, {1, {At(0, C5, 9, 'O', 0x04)}}});
  RunToRow(0);
  ASSERT_EQ(ch().endOffset, 2000u);
  NextRow();
  EXPECT_EQ(ch().startAddress, 0u);
  EXPECT_EQ(ch().endAddress, 0u);
  EXPECT_EQ(ch().endOffset, 0u);
  EXPECT_EQ(ch().startOffset, 0);
}

// ---------------------------------------------------------------- volume effects on ticks

TEST_F(EffectsTest, RetriggerTwoThirdsGives42_28_18_12) {
  PlayRows({{0, {At(0, C4, 1, 'Q', 0x61)}}});
  RunToRow(0);
  EXPECT_EQ(ch().volume, 64);
  std::vector<int> volumes;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(NextTick());
    volumes.push_back(ch().volume);
    EXPECT_EQ(ch().voiceRequest, kVoiceStart);
    EXPECT_EQ(ch().baseVolume, ch().volume);
  }
  EXPECT_EQ(volumes, (std::vector<int>{42, 28, 18, 12}));
}

TEST_F(EffectsTest, RetriggerCountsAcrossRowsAndUsesMemoryForZero) {
  PlayRows({{0, {At(0, C4, 1, 'Q', 0x03)}}, {1, {Fx(0, 'Q', 0x00)}}});
  RunToRow(0);
  std::vector<int> fired;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(NextTick());
    fired.push_back(ch().voiceRequest == kVoiceStart ? 1 : 0);
  }
  // Row 0: ticks 1..5 count 1, 2, 3 (fire), 1, 2; row 1's row tick counts 3 (fire).
  EXPECT_EQ(fired, (std::vector<int>{0, 0, 1, 0, 0, 1}));
}

TEST_F(EffectsTest, RetriggerCountStartsAgainAfterARowWithoutIt) {
  // Row 0 leaves a count of 2 (ticks 1..5 count 1, 2, 3 fire, 1, 2); row 1
  // has no retrigger and clears it; row 2 counts from 0 again and fires on
  // its third tick, not its first.
  PlayRows({{0, {At(0, C4, 1, 'Q', 0x03)}}, {2, {Fx(0, 'Q', 0x03)}}});
  RunToRow(2);
  std::vector<int> fired;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(NextTick());
    fired.push_back(ch().voiceRequest == kVoiceStart ? 1 : 0);
  }
  EXPECT_EQ(fired, (std::vector<int>{0, 0, 1, 0, 0}));
}

struct CutCase {
  uint8_t param;
  std::vector<int> volumes;
};

class NoteCutTest : public EffectsTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(NoteCutTest, CutsOnItsTickAndZeroDoesNothing) {
  const CutCase c = GetParam();
  PlayRows({{0, {At(0, C4, 1, 'S', c.param)}}});
  RunToRow(0);
  EXPECT_EQ(VolumesOverTicks(5), c.volumes);
  EXPECT_EQ(ch().baseVolume, 64);
}

INSTANTIATE_TEST_SUITE_P(Ticks, NoteCutTest,
                         ::testing::Values(CutCase{0xC0, {64, 64, 64, 64, 64}}, CutCase{0xC2, {64, 0, 0, 0, 0}},
                                           CutCase{0xC5, {64, 64, 64, 64, 0}}));

struct DelayCase {
  uint8_t param;
  int strikeTick;  // 0: never within the row
};

class NoteDelayTest : public EffectsTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(NoteDelayTest, StrikesOnTheTickItNames) {
  const DelayCase c = GetParam();
  PlayRows({{0, {At(0, C4, 1, 'S', c.param, 40)}}});
  RunToRow(0);
  EXPECT_EQ(ch().noteStruck, 0);
  EXPECT_EQ(ch().voiceRequest, kVoiceNone);
  EXPECT_EQ(ch().volume, 0);  // the volume of before the row
  int struck = 0;
  for (int tick = 1; tick <= 5; ++tick) {
    ASSERT_TRUE(NextTick());
    if (ch().voiceRequest == kVoiceStart) {
      EXPECT_EQ(struck, 0) << "struck twice";
      struck = tick;
      EXPECT_EQ(ch().period, 1712u);
      EXPECT_EQ(ch().volume, 40);
      EXPECT_EQ(ch().noteStruck, 1);
      EXPECT_EQ(ch().rowNote, kNoNote);
    }
  }
  EXPECT_EQ(struck, c.strikeTick);
}

INSTANTIATE_TEST_SUITE_P(Delays, NoteDelayTest,
                         ::testing::Values(DelayCase{0xD0, 1}, DelayCase{0xD1, 1}, DelayCase{0xD3, 3},
                                           DelayCase{0xD5, 5}, DelayCase{0xD6, 0}, DelayCase{0xDF, 0}));

TEST_F(EffectsTest, TremorThreeOnTwoOff) {
  PlayRows({{0, {At(0, C4, 1, 'I', 0x32)}}}, 8);
  RunToRow(0);
  EXPECT_EQ(VolumesOverTicks(7), (std::vector<int>{64, 64, 64, 0, 0, 64, 64}));
}

TEST_F(EffectsTest, TremoloMovesVolumeAroundTheBaseVolume) {
  PlayRows({{0, {At(0, C4, 1, 'R', 0x88, 32)}}});
  RunToRow(0);
  std::vector<int> volumes = VolumesOverTicks(5);
  // speed 8 x 4 = 32 steps a tick, depth 8: sine x 8 >> 6.
  std::vector<int> expected;
  for (int i = 1; i <= 5; ++i) expected.push_back(32 + ((WaveTables[kWaveSine][(32 * i) & 255] * 8) >> 6));
  EXPECT_EQ(volumes, expected);
  EXPECT_EQ(ch().baseVolume, 32);
}

TEST_F(EffectsTest, VibratoModulatesTheWrittenFrequencyNotThePeriod) {
  PlayRows({{0, {At(0, C4, 1, 'H', 0x44)}}, {1, {Fx(0, 'S', 0x01)}}});
  RunToRow(0);
  EXPECT_EQ(ch().vibratoMode, 1);
  EXPECT_EQ(ch().vibratoFrequency, 191);  // the row tick plays the plain pitch
  NextTick();
  const int32_t v = (WaveTables[kWaveSine][16] * 4) >> 5;
  EXPECT_EQ(ch().vibratoFrequency, FrequencyOf(static_cast<uint32_t>(1712 + v)));
  EXPECT_EQ(ch().period, 1712u);
}

TEST_F(EffectsTest, VolumeColumnVibratoStartsFromTheLastWrittenFrequency) {
  PlayRows({{0, {At(0, C4, 1)}},
            {1, {At(0, s3m::kNoNote, 0, 0, 0, 0x94)}},    // speed 4
            {2, {At(0, s3m::kNoNote, 0, 0, 0, 0xA4)}}});  // depth 4
  RunToRow(1);
  EXPECT_EQ(ch().vibratoSpeed, 16);
  NextRow();
  EXPECT_EQ(ch().vibratoMode, 2);
  EXPECT_EQ(ch().vibratoDepth, 4);
  EXPECT_EQ(ch().vibratoFrequency, ch().lastFrequency);
  NextTick();
  const int32_t v = (WaveTables[kWaveSine][16] * 4) >> 5;
  EXPECT_EQ(ch().vibratoFrequency, FrequencyOf(static_cast<uint32_t>(1712 + v)));
}

TEST_F(EffectsTest, FineVibratoUsesTheSmallerShift) {
  PlayRows({{0, {At(0, C4, 1, 'U', 0x44)}}});
  RunToRow(0);
  NextTick();
  const int32_t v = (WaveTables[kWaveSine][16] * 4) >> 7;
  EXPECT_EQ(ch().vibratoFrequency, FrequencyOf(static_cast<uint32_t>(1712 + v)));
}

TEST_F(EffectsTest, PortamentoAndVibratoWithVolumeSlideKeepTheirMotion) {
  PlayRows({{0, {At(0, C4, 1, 'H', 0x44), At(1, C4, 1)}},
            {1, {Fx(0, 'K', 0x02), At(1, s3m::Note(6, 0), 0, 'G', 0x10)}},
            {2, {Fx(0, 'K', 0x00), Fx(1, 'L', 0x02)}}});
  RunToRow(1);
  RunTicks(5);
  EXPECT_EQ(ch(0).vibratoPos, 160);  // 16 a tick, not restarted by the row
  EXPECT_EQ(ch(0).volume, 54);
  EXPECT_EQ(ch(1).period, 1392u);
  EXPECT_EQ(ch(1).volume, 64);
  NextTick();                          // row 2
  EXPECT_EQ(ch(0).effectParam, 0x02);  // memory
  EXPECT_EQ(ch(1).portaTarget, 428u);  // no note: target kept
  RunTicks(5);
  EXPECT_EQ(ch(0).volume, 44);
  EXPECT_EQ(ch(0).vibratoPos, 240);
  EXPECT_EQ(ch(1).period, 1072u);
  EXPECT_EQ(ch(1).volume, 54);
}

struct SlideCase {
  const char* name;
  char command;
  uint8_t param;
  std::vector<int> volumes;  // row tick, ticks 1 and 2
};

class FineVolumeSlideTest : public EffectsTest, public ::testing::WithParamInterface<SlideCase> {};

TEST_P(FineVolumeSlideTest, SlidesFromAStartOf32) {
  const SlideCase c = GetParam();
  s3m::Module m = MakeSong({MakePattern({{0, {At(0, C4, 1)}}, {1, {Fx(0, c.command, c.param)}}})}, {0});
  m.instruments[0].volume = 32;
  Play(m);
  RunToRow(1);
  std::vector<int> volumes{ch().volume};
  for (int v : VolumesOverTicks(2)) volumes.push_back(v);
  EXPECT_EQ(volumes, c.volumes);
}

INSTANTIATE_TEST_SUITE_P(Slides, FineVolumeSlideTest,
                         ::testing::Values(SlideCase{"FineUp", 'D', 0x3F, {35, 35, 35}},
                                           SlideCase{"FineDown", 'D', 0xF3, {29, 29, 29}},
                                           SlideCase{"FineUpHeldAt64", 'D', 0xEF, {46, 46, 46}},
                                           SlideCase{"PlainUp", 'D', 0x30, {32, 35, 38}},
                                           SlideCase{"PlainDown", 'D', 0x03, {32, 29, 26}},
                                           SlideCase{"BothNibblesSlideDown", 'D', 0x23, {32, 29, 26}},
                                           SlideCase{"GlobalVolumeLeavesChannel", 'V', 0x20, {32, 32, 32}}),
                         [](const ::testing::TestParamInfo<SlideCase>& info) { return std::string(info.param.name); });

struct ColumnCase {
  const char* name;
  uint8_t column;
  std::vector<int> volumes;  // row tick, ticks 1 and 2
  std::vector<int> pans;
};

class VolumeColumnTest : public EffectsTest, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(VolumeColumnTest, CommandsRunTheEffectSteps) {
  const ColumnCase c = GetParam();
  s3m::Module m = MakeSong({MakePattern({{0, {At(0, C4, 1)}}, {1, {At(0, s3m::kNoNote, 0, 0, 0, c.column)}}})}, {0});
  m.instruments[0].volume = 32;
  Play(m);
  RunToRow(1);
  std::vector<int> volumes{ch().volume};
  std::vector<int> pans{ch().pan};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(NextTick());
    volumes.push_back(ch().volume);
    pans.push_back(ch().pan);
  }
  EXPECT_EQ(volumes, c.volumes);
  EXPECT_EQ(pans, c.pans);
}

INSTANTIATE_TEST_SUITE_P(Columns, VolumeColumnTest,
                         ::testing::Values(ColumnCase{"SlideDown", 0x53, {32, 29, 26}, {0x5C, 0x5C, 0x5C}},
                                           ColumnCase{"SlideUp", 0x63, {32, 35, 38}, {0x5C, 0x5C, 0x5C}},
                                           ColumnCase{"FineDown", 0x73, {29, 29, 29}, {0x5C, 0x5C, 0x5C}},
                                           ColumnCase{"FineUp", 0x83, {35, 35, 35}, {0x5C, 0x5C, 0x5C}},
                                           ColumnCase{"PanLeft", 0xC3, {32, 32, 32}, {0x5C, 0x59, 0x56}},
                                           ColumnCase{"PanRight", 0xD3, {32, 32, 32}, {0x5C, 0x5F, 0x62}},
                                           ColumnCase{"SetVolume", 0x10, {16, 16, 16}, {0x5C, 0x5C, 0x5C}}),
                         [](const ::testing::TestParamInfo<ColumnCase>& info) { return std::string(info.param.name); });

TEST_F(EffectsTest, PatternDelayRepeatsTheRowWithoutStrikingAgain) {
  PlayRows({{0, {At(0, C4, 1, 'S', 0xE2)}}, {1, {At(0, C5, 1)}}});
  std::vector<int> rows;
  std::vector<int> struck;
  for (int i = 0; i < 4; ++i) {
    NextRow();
    rows.push_back(GetCurrentRow());
    struck.push_back(ch().voiceRequest == kVoiceStart ? 1 : 0);
  }
  EXPECT_EQ(rows, (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(struck, (std::vector<int>{1, 0, 0, 1}));
}

TEST_F(EffectsTest, PatternBreakInsideAPatternDelayTakesTheEntryRow) {
  const auto song = [](bool delay) {
    std::vector<s3m::Cell> row2{Fx(1, 'C', 0x05)};
    if (delay) row2.push_back(Fx(0, 'S', 0xE1));
    return MakeSong({MakePattern({{0, {At(0, C4, 1), At(1, C4, 1)}}, {2, row2}}), MakePattern({})}, {0, 1});
  };
  for (bool delay : {false, true}) {
    Play(song(delay));
    std::vector<std::pair<int, int>> positions;
    for (int i = 0; i < 5; ++i) {
      NextRow();
      positions.emplace_back(GetCurrentOrder(), GetCurrentRow());
    }
    const std::vector<std::pair<int, int>> expected =
        delay ? std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 2}, {1, 0}}
              : std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {1, 5}, {1, 6}};
    EXPECT_EQ(positions, expected) << "delay " << delay;
    TearDown();
  }
}

// ---------------------------------------------------------------- handlers the S3M reader never produces

TEST(EffectHandlers, CodesReachedOnlyFromOtherFormats) {
  ChannelState c{};

  c.volume = 10;
  RowEffects[kFxSetVolume](c, kFxSetVolume, 0x50);  // set volume, held at 64
  EXPECT_EQ(c.volume, 64);
  EXPECT_EQ(c.baseVolume, 64);

  player->EngineState.panningEnabled = 1;
  c.pan = 250;
  TickEffects[kFxPanningSlide](c, kFxPanningSlide, 0x90);  // slide right, held at 255
  EXPECT_EQ(c.pan, 255);
  TickEffects[kFxPanningSlide](c, kFxPanningSlide, 0x05);
  EXPECT_EQ(c.pan, 250);
  player->EngineState.panningEnabled = 0;
  TickEffects[kFxPanningSlide](c, kFxPanningSlide, 0x05);
  RowEffects[kFxSetPanning](c, kFxSetPanning, 0x10);
  EXPECT_EQ(c.pan, 250);  // panning effects switched off
  player->EngineState.panningEnabled = 1;

  player->EngineState.globalVolume = 60;
  TickEffects[kFxGlobalVolumeSlide](c, kFxGlobalVolumeSlide, 0x80);
  EXPECT_EQ(player->EngineState.globalVolume, 64);
  TickEffects[kFxGlobalVolumeSlide](c, kFxGlobalVolumeSlide, 0x0F);
  EXPECT_EQ(player->EngineState.globalVolume, 49);

  c.paramMemory = 0x23;
  c.effectParam = 0;
  RowEffects[kFxGlobalVolumeSlide](c, kFxGlobalVolumeSlide, 0);  // memory stored back for the tick part
  EXPECT_EQ(c.effectParam, 0x23);

  for (int code = kFxFirstUnused; code < kEffectTableSize; ++code) {
    ASSERT_NE(RowEffects[code], nullptr);
    ASSERT_NE(TickEffects[code], nullptr);
  }
  ResetPlayer();
}
TEST(EffectHandlers, RetriggerChangesTheVolumeByItsHighNibble) {
  struct Case {
    uint8_t x;
    uint16_t from;
    uint16_t to;
  };
  const Case cases[] = {
      {0x0, 32, 32},
      {0x1, 32, 31},
      {0x2, 32, 30},
      {0x3, 32, 28},
      {0x4, 32, 24},
      {0x5, 32, 16},
      {0x6, 32, 21},
      {0x7, 32, 16},
      {0x8, 32, 32},
      {0x9, 32, 33},
      {0xA, 32, 34},
      {0xB, 32, 36},
      {0xC, 32, 40},
      {0xD, 32, 48},
      {0xE, 32, 48},
      {0xF, 32, 64},
      // Held at 0 and at 64.
      {0x5, 10, 0},
      {0x1, 0, 0},
      {0x7, 1, 0},
      {0xD, 60, 64},
      {0x9, 64, 64},
      {0xE, 50, 64},
      {0xF, 40, 64},
  };
  for (const Case& c : cases) {
    ChannelState ch{};
    ch.volume = c.from;
    ch.baseVolume = 7;
    TickEffects[kFxRetrigger](ch, kFxRetrigger, static_cast<uint8_t>(c.x << 4 | 1));
    EXPECT_EQ(ch.volume, c.to) << std::hex << int(c.x) << std::dec << " from " << c.from;
    EXPECT_EQ(ch.baseVolume, c.to);
    EXPECT_EQ(ch.voiceRequest, kVoiceStart);
    EXPECT_EQ(ch.retrigCount, 0);
  }
}

TEST(EffectHandlers, VolumeSlidesStopAtSilenceAndAtFullVolume) {
  struct Case {
    const char* what;
    bool tick;  // the tick part, else the row part
    uint8_t code;
    uint16_t from;
    uint8_t param;
    uint16_t to;
  };
  const Case cases[] = {
      {"slide up reaches 64", true, kFxVolumeSlide, 60, 0x80, 64},
      {"slide up at 64 stays", true, kFxVolumeSlide, 64, 0x10, 64},
      {"slide up short of 64", true, kFxVolumeSlide, 50, 0x80, 58},
      {"slide down reaches 0", true, kFxVolumeSlide, 3, 0x05, 0},
      {"porta and slide up reaches 64", true, kFxTonePortamentoVolumeSlide, 63, 0x20, 64},
      {"vibrato and slide up reaches 64", true, kFxVibratoVolumeSlide, 62, 0xF0, 64},
      {"fine up reaches 64", false, kFxFineVolumeSlideUp, 62, 0x05, 64},
      {"fine down reaches 0", false, kFxFineVolumeSlideDown, 2, 0x05, 0},
  };
  for (const Case& c : cases) {
    ChannelState ch{};
    ch.volume = ch.baseVolume = c.from;
    (c.tick ? TickEffects : RowEffects)[c.code](ch, c.code, c.param);
    EXPECT_EQ(ch.volume, c.to) << c.what;
    EXPECT_EQ(ch.baseVolume, c.to) << c.what;
  }
  // The volume column's slides (6y up, 8y fine up) stop at 64 as well.
  ChannelState ch{};
  ch.volume = ch.baseVolume = 60;
  VolumeSlideTickStep(ch, 0x80);
  EXPECT_EQ(ch.volume, 64);
  ch.volume = ch.baseVolume = 63;
  FineVolumeUpStep(ch, 0x0F);
  EXPECT_EQ(ch.volume, 64);
  ResetPlayer();
}

TEST(EffectHandlers, ChannelPatternLoopCountsItsRepetitions) {
  const uint16_t savedRow = player->EngineState.currentRow;
  ChannelState c{};
  player->EngineState.currentRow = 5;
  RowEffects[kFxPatternLoop](c, kFxPatternLoop, 0x00);
  EXPECT_EQ(c.loopRow, 5);
  EXPECT_EQ(c.loopPending, 0);
  std::vector<int> pending, count;
  for (int i = 0; i < 4; ++i) {
    RowEffects[kFxPatternLoop](c, kFxPatternLoop, 0x02);
    pending.push_back(c.loopPending);
    count.push_back(c.loopCount);
    c.loopPending = 0;  // the row step takes the jump
  }
  EXPECT_EQ(pending, (std::vector<int>{1, 1, 0, 1}));
  EXPECT_EQ(count, (std::vector<int>{2, 1, 0, 2}));
  player->EngineState.currentRow = savedRow;
}

TEST(EffectHandlers, WaveformNumbersAboveThreeAreTakenModuloFour) {
  const int16_t* savedVibrato = player->EngineState.vibratoTable;
  const int16_t* savedTremolo = player->EngineState.tremoloTable;
  ChannelState c{};
  const struct {
    uint8_t param;
    int table;
  } cases[] = {{0, kWaveSine},   {1, kWaveRampDown}, {2, kWaveSquare},
               {3, kWaveRandom}, {6, kWaveSquare},   {0xFF, kWaveRandom}};
  for (const auto& k : cases) {
    RowEffects[kFxVibratoWaveform](c, kFxVibratoWaveform, k.param);
    RowEffects[kFxTremoloWaveform](c, kFxTremoloWaveform, k.param);
    EXPECT_EQ(player->EngineState.vibratoTable, WaveTables[k.table]) << int(k.param);
    EXPECT_EQ(player->EngineState.tremoloTable, WaveTables[k.table]) << int(k.param);
    EXPECT_EQ(player->EngineState.vibratoWaveform, k.param & 3);
  }
  player->EngineState.vibratoTable = savedVibrato;
  player->EngineState.tremoloTable = savedTremolo;
  player->EngineState.vibratoWaveform = player->EngineState.tremoloWaveform = 0;
}

TEST(EffectHandlers, SetFinetuneScalesTheNextNote) {
  ChannelState c{};
  const struct {
    uint8_t param;
    uint32_t scale;
  } cases[] = {{0x00, 4096}, {0x07, 0x20AB000u / 8797}, {0x08, 0x20AB000u / 7894}, {0x3F, 0x20AB000u / 8303}};
  for (const auto& k : cases) {
    RowEffects[kFxSetFinetune](c, kFxSetFinetune, k.param);
    EXPECT_EQ(c.pitchScale, k.scale) << int(k.param);
  }
}

}  // namespace

// The control and query operations for a host: pause, volumes, speed and
// tempo, panning, muting, order jumps, single samples, and the views of the
// song, the channels and the samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "player/device/card.h"
#include "player/engine/tables.h"
#include "player/loading/song.h"
#include "player/state.h"
#include "tests/support/playback_fixture.h"

namespace {

using namespace playertest;

constexpr uint8_t C4 = s3m::Note(4, 0);

class ControlTest : public PlaybackTest {
 protected:
  // Three orders over three patterns whose row 0 strikes octave 4, 5, 6 on
  // channel 0; cells on channels 0..3.
  s3m::Module ThreeOrders() {
    std::vector<s3m::Pattern> patterns;
    for (int octave : {4, 5, 6}) {
      patterns.push_back(MakePattern(
          {{0, {At(0, s3m::Note(octave, 0), 1), At(1, C4, 1), At(2, C4, 1), At(3, C4, 1)}}, {1, {Fx(0, 'D', 0x01)}}}));
    }
    s3m::Module m = MakeSong(patterns, {0, 1, 2});
    m.globalVolume = 48;
    return m;
  }

  // Values written to the mix control port while the trace was on.
  std::vector<uint32_t> MixWrites() {
    std::vector<uint32_t> out;
    for (const vpc::TraceRecord& r : machine->trace().records)
      if (r.kind == vpc::TraceKind::Out8 && r.port == 0x220) out.push_back(r.value);
    return out;
  }

  std::vector<CardWrite> Traced(const std::function<void()>& action) {
    machine->trace().Clear();
    machine->trace().enabled = true;
    action();
    machine->trace().enabled = false;
    return CardWrites(machine->trace().records);
  }
};

// ---------------------------------------------------------------- pause

TEST_F(ControlTest, PauseTwiceHoldsEverythingAndSwitchesTheOutput) {
  Play(ThreeOrders());
  RunToRow(0);
  RunTicks(2);
  machine->trace().Clear();
  machine->trace().enabled = true;
  EXPECT_EQ(TogglePause(), 1);
  EXPECT_EQ(MixWrites(), (std::vector<uint32_t>{0x0B}));  // line output off
  const uint32_t counter = GetSyncCounter();
  const uint32_t accumulator = player->EngineState.TickAccumulator;
  const uint8_t tick = player->Channels[0].tickInRow;
  machine->Spend(200'000'000);
  EXPECT_EQ(GetSyncCounter(), counter);
  EXPECT_EQ(player->EngineState.TickAccumulator, accumulator);
  EXPECT_EQ(player->Channels[0].tickInRow, tick);
  EXPECT_EQ(TogglePause(), 0);
  EXPECT_EQ(MixWrites(), (std::vector<uint32_t>{0x0B, 0x09}));
  machine->trace().enabled = false;
  machine->Spend(100'000'000);
  EXPECT_GT(GetSyncCounter(), counter + 90);
}

// ---------------------------------------------------------------- volumes, speed, tempo

TEST_F(ControlTest, VolumeSettersClampTo64) {
  ASSERT_EQ(Load(ThreeOrders()), kLoadOk);
  const struct {
    uint16_t in;
    uint16_t stored;
  } cases[] = {{0, 0}, {10, 10}, {64, 64}, {65, 64}, {100, 64}, {0xFFFF, 64}};
  for (const auto& c : cases) {
    SetMasterVolume(c.in);
    EXPECT_EQ(GetMasterVolume(), c.stored) << c.in;
    SetGlobalVolume(c.in);
    EXPECT_EQ(GetGlobalVolume(), c.stored) << c.in;
  }
  ResetGlobalVolume();
  EXPECT_EQ(GetGlobalVolume(), 48);
  SetMasterVolume(64);
}

TEST_F(ControlTest, SpeedAndTempoOverridesAndTheirReset) {
  Play(ThreeOrders());
  RunToRow(0);
  SetSpeed(3);
  EXPECT_EQ(GetSpeed(), 3);
  EXPECT_EQ(player->EngineState.tickCountdown, 3);
  EXPECT_EQ(player->EngineState.songSpeed, 6);
  SetTempo(150);
  EXPECT_EQ(GetTempo(), 150);
  EXPECT_EQ(player->EngineState.TickIncrement, static_cast<uint32_t>((uint64_t{60} << 32) / 1000));
  EXPECT_EQ(player->EngineState.songTempo, 125);
  NextRow();
  RunTicks(3);
  EXPECT_TRUE(RowTick());  // three ticks a row now
  ResetTempoAndSpeed();
  EXPECT_EQ(GetTempo(), 125);
  EXPECT_EQ(GetSpeed(), 6);
  EXPECT_EQ(player->EngineState.TickIncrement, 0x0CCCCCCCu);
  SetSpeed(0);
  const uint8_t row = GetCurrentRow();
  RunTicks(20);
  EXPECT_EQ(GetCurrentRow(), row);
}

// ---------------------------------------------------------------- panning

TEST_F(ControlTest, PanOperationsDoNothingInAMonoSong) {
  s3m::Module m = ThreeOrders();
  m.masterVolume = 0x30;  // mono
  Play(m);
  RunToRow(0);
  std::vector<uint8_t> before;
  for (int n = 0; n < 4; ++n) before.push_back(GetChannelPan(n));
  const auto writes = Traced([] {
    SetChannelPan(1, 0xF0);
    SetPanSeparation(0);
    SetPanSeparation(0x40);
  });
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(GetChannelPan(n), before[n]) << n;
    EXPECT_EQ(player->Channels[n].pan, before[n]) << n;
  }
  for (const CardWrite& w : writes) EXPECT_NE(w.reg, 0x0C);
}

struct SeparationCase {
  int8_t separation;
  std::vector<uint8_t> pans;  // codes left, centre, right, fixed 5
  std::vector<uint8_t> registers;
};

class SeparationTest : public ControlTest, public ::testing::WithParamInterface<SeparationCase> {};

TEST_P(SeparationTest, SeparationSpreadsStereoCodesAndKeepsFixedOnes) {
  const SeparationCase c = GetParam();
  Play(ThreeOrders());
  RunToRow(0);
  const uint8_t codes[4] = {kPanLeft, kPanCentre, kPanRight, kPanExplicit | 5};
  std::memcpy(player->SongHeader.defaultPanning, codes, 4);
  const auto writes = Traced([&] { SetPanSeparation(c.separation); });
  std::vector<uint8_t> pans, registers;
  for (int n = 0; n < 4; ++n) {
    pans.push_back(GetChannelPan(n));
    EXPECT_EQ(player->Channels[n].pan, player->Channels[n].outputPan);
  }
  for (const CardWrite& w : writes)
    if (w.reg == 0x0C) registers.push_back(static_cast<uint8_t>(w.value));
  EXPECT_EQ(pans, c.pans);
  EXPECT_EQ(registers, c.registers);
  NextTick();  // the engine keeps what was set
  for (int n = 0; n < 4; ++n) EXPECT_EQ(GetChannelPan(n), c.pans[n]) << n;
}

INSTANTIATE_TEST_SUITE_P(Separations, SeparationTest,
                         ::testing::Values(SeparationCase{0, {0x80, 0x80, 0x80, 0x55}, {0x08, 0x08, 0x08, 0x25}},
                                           SeparationCase{0x24, {0x5C, 0x80, 0xA4, 0x55}, {0x05, 0x08, 0x0A, 0x25}},
                                           SeparationCase{-0x24, {0xA4, 0x80, 0x5C, 0x55}, {0x0A, 0x08, 0x05, 0x25}}));

TEST_F(ControlTest, ChannelPanSetsTheChannelAndItsVoice) {
  Play(ThreeOrders());
  RunToRow(0);
  const auto writes = Traced([] {
    SetChannelPan(1, 0xF0);
    SetChannelPan(40, 0x10);  // no such channel
  });
  EXPECT_EQ(GetChannelPan(1), 0xF0);
  std::vector<CardWrite> pans;
  for (const CardWrite& w : writes)
    if (w.reg == 0x0C) pans.push_back(w);
  ASSERT_EQ(pans.size(), 1u);
  EXPECT_EQ(pans[0].voice, 1);
  EXPECT_EQ(pans[0].value, 0x0F);
}

TEST_F(ControlTest, PanningEffectsCanBeSwitchedOff) {
  Play(MakeSong({MakePattern({{1, {Fx(0, 'X', 0x80)}}, {3, {Fx(0, 'X', 0x00)}}})}, {0}));
  RunToRow(0);
  EnablePanningEffects(0);
  NextRow();
  EXPECT_EQ(GetChannelPan(0), 0x5C);
  EnablePanningEffects(1);
  RunToRow(1);  // row 3
  EXPECT_EQ(GetChannelPan(0), 0);
}

// ---------------------------------------------------------------- muting

TEST_F(ControlTest, MutedChannelsGoSilentAndOtherValuesUnmute) {
  Play(ThreeOrders());
  RunToRow(0);
  SetChannelMute(2, 1);
  SetChannelMute(35, 1);  // IT's upper channels have a mask of their own
  SetChannelMute(64, 1);  // no such channel: ignored
  EXPECT_EQ(IsChannelMuted(2), 1);
  EXPECT_EQ(IsChannelMuted(1), 0);
  EXPECT_EQ(IsChannelMuted(35), 1);
  EXPECT_EQ(IsChannelMuted(34), 0);
  EXPECT_EQ(IsChannelMuted(64), 0);
  EXPECT_EQ(player->EngineState.channelMask, ~(1u << 2));
  EXPECT_EQ(player->EngineState.channelMaskHigh, ~(1u << 3));
  RunTicks(2);
  machine->Spend(10'000'000);
  EXPECT_EQ(GetChannelLevel(2), 0);
  EXPECT_GT(GetChannelLevel(1), 0);
  SetChannelMute(2, 2);
  EXPECT_EQ(IsChannelMuted(2), 0);
}

TEST_F(ControlTest, MutedSamplePlaysAtLevelZero) {
  Play(ThreeOrders());
  SetSampleMuted(0, 0, 1);
  SetSampleMuted(5, 0, 1);  // no such instrument: nothing
  EXPECT_EQ(GetSampleMuted(0, 0), 1);
  RunToRow(0);
  machine->Spend(10'000'000);
  EXPECT_EQ(GetChannelLevel(0), 0);
  EXPECT_GT(GetChannelVolume(0), 0);
}

// ---------------------------------------------------------------- order jumps

TEST_F(ControlTest, JumpToTheLastOrderPlaysItFromRowZeroWithSilentChannels) {
  Play(ThreeOrders());
  RunToRow(2);
  ASSERT_EQ(GetCurrentOrder(), 0);
  const auto writes = Traced([] { JumpToOrder(2); });
  EXPECT_EQ(GetCurrentOrder(), 2);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(GetChannelInstrument(n), 0xFF);
    EXPECT_EQ(GetChannelVolume(n), 0);
    EXPECT_EQ(GetChannelEffect(n), kNoEffect);
    EXPECT_EQ(player->Channels[n].period, 0x3580u);
  }
  // Every active voice stopped, from the top down.
  std::vector<uint8_t> stopped;
  for (const CardWrite& w : writes)
    if (w.reg == 0x00 && w.value == 3) stopped.push_back(w.voice);
  ASSERT_EQ(stopped.size(), static_cast<size_t>(player->ActiveVoices));
  EXPECT_EQ(stopped.front(), player->ActiveVoices - 1);
  EXPECT_EQ(stopped.back(), 0);

  NextRow();
  EXPECT_EQ(GetCurrentOrder(), 2);
  EXPECT_EQ(GetCurrentRow(), 0);
  EXPECT_EQ(GetCurrentPattern(), 2);
  EXPECT_EQ(GetChannelOctave(0), 6);
  NextRow();
  EXPECT_EQ(GetCurrentRow(), 1);
}

TEST_F(ControlTest, JumpToSongLengthDoesNothing) {
  Play(ThreeOrders());
  RunToRow(1);
  const uint16_t volume = GetChannelVolume(0);
  const auto writes = Traced([] { JumpToOrder(3); });
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(GetCurrentOrder(), 0);
  EXPECT_EQ(GetChannelVolume(0), volume);
  EXPECT_EQ(GetChannelInstrument(0), 0);
  NextRow();
  EXPECT_EQ(GetCurrentRow(), 2);
}

// ---------------------------------------------------------------- single samples

TEST_F(ControlTest, PlaySampleAppliesTheSampleTransposition) {
  Play(ThreeOrders());
  StopPlayback();  // the volume table stays; no service writes in between
  SampleHeader* h = SampleAt(0, 0);
  ASSERT_NE(h, nullptr);
  h->relativeNote = 1;
  const auto writes = Traced([] { PlaySample(20, 0, 0, 11, 4); });
  // Semitone 11 + 1 wraps to semitone 0 of octave 5: C-5, period 856.
  std::vector<uint16_t> frequency, control, volume;
  for (const CardWrite& w : writes) {
    ASSERT_EQ(w.voice, 20);
    if (w.reg == 0x01) frequency.push_back(w.value);
    if (w.reg == 0x00) control.push_back(w.value);
    if (w.reg == 0x09) volume.push_back(w.value);
  }
  EXPECT_EQ(frequency, (std::vector<uint16_t>{FrequencyOf(856)}));
  EXPECT_EQ(control, (std::vector<uint16_t>{3, 3, 0x08}));  // stop, stop, start looped
  EXPECT_EQ(volume, (std::vector<uint16_t>{player->VolumeTable[256]}));
}

TEST_F(ControlTest, PlaySampleIgnoresWhatDoesNotExistAndOddPitches) {
  Play(ThreeOrders());
  StopPlayback();
  EXPECT_TRUE(Traced([] {
                PlaySample(20, 1, 0, 0, 4);  // instrument beyond the count
                PlaySample(20, 0, 1, 0, 4);  // sample beyond the instrument's
                PlaySample(40, 0, 0, 0, 4);  // no such voice
              }).empty());
  SampleAt(0, 0)->relativeNote = 0xFF;  // semitones 15, octaves -1
  for (uint16_t semitone : {0, 11, 12, 100, 0xFFFF}) {
    for (uint16_t octave : {0, 9, 200}) {
      const auto writes = Traced([&] { PlaySample(20, 0, 0x100, semitone, octave); });
      bool wroteFrequency = false;
      for (const CardWrite& w : writes) {
        if (w.reg != 0x01) continue;
        wroteFrequency = true;
        EXPECT_GE(w.value, FrequencyOf(player->SongHeader.periodMax));
        EXPECT_LE(w.value, FrequencyOf(player->SongHeader.periodMin));
      }
      EXPECT_TRUE(wroteFrequency);
    }
  }
}

// ---------------------------------------------------------------- queries

TEST_F(ControlTest, SongQueries) {
  s3m::Module m = ThreeOrders();
  m.name = "query song";
  ASSERT_EQ(Load(m), kLoadOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(FarToHost(GetSongName()))), "query song");
  EXPECT_EQ(GetFormat(), 2);
  EXPECT_EQ(GetSongLength(), 3);
  EXPECT_EQ(GetPatternsUsed(), 3);
  EXPECT_EQ(GetInstrumentCount(), 1);
  EXPECT_EQ(GetChannelCount(), 4);
  EXPECT_EQ(GetUsedChannels(), 4);
  EXPECT_EQ(GetRestartOrder(), 0);
  EXPECT_EQ(GetPatternBytes(), player->SongHeader.patternBytes);
  EXPECT_GT(GetPatternBytes(), 0u);
  EXPECT_EQ(GetInstrumentBytes(), 31u + 55u);
  EXPECT_EQ(GetCardMemoryUsed(), 2001u);
  EXPECT_EQ(GetModuleBytes(), player->SongHeader.bytesRead);
  for (uint16_t order : {0, 1, 2}) EXPECT_EQ(GetPatternRows(order), 64) << order;
  for (uint16_t order : {3, 255, 256, 0xFFFF}) EXPECT_EQ(GetPatternRows(order), 0) << order;
}

// Reading a pattern row after row gives what asking for each row alone
// does, also past the last row, for a pattern that does not exist and where
// the rows claimed run past the packed data.
TEST_F(ControlTest, PatternReadRowAfterRowMatchesEachRowAlone) {
  ASSERT_EQ(Load(ThreeOrders()), kLoadOk);
  player->SongHeader.patternLastRow[2] = 255;  // more rows than the data holds
  for (uint16_t pattern : {0, 1, 2, 3, 255, 256}) {
    SCOPED_TRACE(pattern);
    PatternReader reader = StartPatternReader(pattern);
    bool readerEnded = false;
    for (uint16_t row = 0; row < 260; ++row) {
      uint8_t alone[kMaxChannels * sizeof(Cell)], inTurn[kMaxChannels * sizeof(Cell)];
      std::memset(inTurn, 0xAA, sizeof inTurn);
      const uint8_t got = GetPatternRow(pattern, row, alone);
      if (readerEnded) {
        EXPECT_EQ(got, 0) << row;
        continue;
      }
      const uint8_t gotInTurn = ReadPatternRow(reader, inTurn);
      ASSERT_EQ(gotInTurn, got) << row;
      if (got != 0) {
        EXPECT_EQ(std::memcmp(alone, inTurn, sizeof alone), 0) << row;
      }
      readerEnded = got == 0;
    }
  }
}

TEST_F(ControlTest, InstrumentAndSampleQueriesInsideAndBeyondTheCounts) {
  ASSERT_EQ(Load(ThreeOrders()), kLoadOk);
  EXPECT_EQ(GetSampleCount(0), 1);
  EXPECT_EQ(GetSampleLength(0, 0), 2000u);
  EXPECT_EQ(GetSampleLength(0, 0x100), 2000u);  // the sample number counts by its low byte
  EXPECT_EQ(GetSampleRate(0, 0), 8363);
  EXPECT_EQ(GetSampleVolume(0, 0), 64);
  EXPECT_EQ(GetSamplePanning(0, 0), 0x80);
  EXPECT_EQ(GetSampleLoopType(0, 0), 1);
  EXPECT_EQ(GetSampleLoopStart(0, 0), 0u);
  EXPECT_EQ(GetSampleEnd(0, 0), 2000u);
  EXPECT_EQ(FarToHost(GetSampleHeader(0, 0)), reinterpret_cast<uint8_t*>(SampleAt(0, 0)));
  EXPECT_EQ(FarToHost(GetInstrument(0)), reinterpret_cast<uint8_t*>(InstrumentAt(0)));

  const uint16_t beyond = GetInstrumentCount();
  EXPECT_EQ(GetSampleCount(beyond), 0);
  EXPECT_EQ(GetSample16Bit(beyond, 0), 0);
  for (auto [instrument, sample] : {std::pair<uint16_t, uint16_t>{beyond, 0}, {0, 1}, {0xFFFF, 0}}) {
    EXPECT_EQ(GetSampleLength(instrument, sample), 0u);
    EXPECT_EQ(GetSampleRate(instrument, sample), 0);
    EXPECT_EQ(GetSampleVolume(instrument, sample), 0);
    EXPECT_EQ(GetSampleEnd(instrument, sample), 0u);
    EXPECT_EQ(GetSampleMuted(instrument, sample), 0);
    EXPECT_EQ(*FarToHost(GetSampleHeader(instrument, sample)), 0);
  }
  EXPECT_EQ(*FarToHost(GetInstrument(beyond)), 0);
}

TEST_F(ControlTest, ChannelQueriesFollowThePlayAndIgnoreChannelsBeyond31) {
  Play(ThreeOrders());
  RunToRow(1);
  EXPECT_EQ(GetChannelOctave(0), 4);
  EXPECT_EQ(GetChannelSemitone(0), 0);
  EXPECT_EQ(GetChannelInstrument(0), 0);
  EXPECT_EQ(GetChannelSample(0), 0);
  EXPECT_EQ(GetChannelEffect(0), kFxVolumeSlide);
  EXPECT_EQ(GetChannelEffectParam(0), 0x01);
  EXPECT_EQ(GetChannelVolume(1), 64);
  EXPECT_EQ(GetCurrentRow(), 1);
  for (uint16_t n : {32, 100, 0xFFFF}) {
    EXPECT_EQ(GetChannelSemitone(n), 0);
    EXPECT_EQ(GetChannelOctave(n), 0);
    EXPECT_EQ(GetChannelVolume(n), 0);
    EXPECT_EQ(GetChannelEffect(n), 0);
    EXPECT_EQ(GetChannelInstrument(n), 0);
    EXPECT_EQ(GetChannelLevel(n), 0);
    EXPECT_EQ(GetChannelNoteStruck(n), 0);
    EXPECT_EQ(GetChannelPan(n), 0);
    EXPECT_EQ(IsChannelMuted(n), 0);
  }
}

struct ElapsedCase {
  uint8_t irq;
  uint8_t useCardTimer;
  uint32_t counter;
  uint16_t seconds;
};

class ElapsedTest : public ControlTest, public ::testing::WithParamInterface<ElapsedCase> {};

TEST_P(ElapsedTest, SecondsAreTheCounterOverTheRate) {
  const ElapsedCase c = GetParam();
  ASSERT_EQ(Load(ThreeOrders()), kLoadOk);
  SetCardIrq(c.irq);
  StartPlayback(0x30, 0x24, c.useCardTimer);
  StopPlayback();  // the rate stays; the counter is ours to set
  player->EngineState.SyncCounter = c.counter;
  EXPECT_EQ(GetElapsedSeconds(), c.seconds);
  player->EngineState.SyncCounter = 0;
}

INSTANTIATE_TEST_SUITE_P(Counts, ElapsedTest,
                         ::testing::Values(ElapsedCase{7, 1, 12499, 9}, ElapsedCase{7, 1, 12500, 10},
                                           ElapsedCase{0, 1, 12499, 12}, ElapsedCase{0, 0, 999, 0},
                                           ElapsedCase{7, 1, 0xFFFFFFFF, static_cast<uint16_t>(0xFFFFFFFFu / 1250)}));

}  // namespace

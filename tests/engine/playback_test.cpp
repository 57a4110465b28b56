// Installing and removing the interrupt service on both time bases, the tick
// accumulator, and the road of one note through the card's registers.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "player/device/card.h"
#include "player/engine/arithmetic.h"
#include "player/engine/service.h"
#include "player/engine/state.h"
#include "player/engine/tables.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/engine/engine_fixture.h"

namespace {

using enginetest::CardWrite;
using enginetest::CardWrites;
using enginetest::EngineTest;
using enginetest::OnePatternSong;

// The note is on channel 0 in row 0, the earliest place where playback can meet it.
s3m::Module OneNote(int channels = 1) {
  s3m::Cell c;
  c.channel = 0;
  c.note = s3m::Note(4, 0);
  c.instrument = 1;
  return OnePatternSong(channels, {{c}});
}

class Playback : public EngineTest {
 protected:
  // Lets interrupts run until the service has counted `count` of them.
  void RunToCount(uint32_t count) {
    // Steps of 20 microseconds are much shorter than an interrupt period, so the loop stops on the
    // exact count wanted. The guard ends it if the service never runs.
    int guard = 0;
    while (GetSyncCounter() < count && ++guard < 10'000'000) machine->Spend(20'000);
  }
  // Copies the records from an index that was taken with Mark. Clearing the trace makes older
  // marks meaningless, so after a clear the index is 0.
  std::vector<vpc::TraceRecord> Since(size_t from) {
    const auto& r = machine->trace().records;
    return std::vector<vpc::TraceRecord>(r.begin() + static_cast<long>(from), r.end());
  }
  size_t Mark() { return machine->trace().records.size(); }
};

bool IsService(InterruptVector v) { return v.handler == &ServiceInterrupt; }

// Byte and word writes both match, and order and repetition are ignored.
bool HasOut(const std::vector<vpc::TraceRecord>& records, uint16_t port, uint32_t value) {
  for (const auto& r : records)
    if ((r.kind == vpc::TraceKind::Out8 || r.kind == vpc::TraceKind::Out16) && r.port == port && r.value == value)
      return true;
  return false;
}

TEST_F(Playback, RefusesWithoutASong) {
  Boot();
  const InterruptVector before = GetVector(0x08);
  StartPlayback(0xFF, 0x24, 1);
  EXPECT_EQ(GetVector(0x08).handler, before.handler);
  EXPECT_EQ(player->EngineState.installed, 0);
  // A tenth of a second would bring about a hundred interrupts if the service had been installed.
  machine->Spend(100'000'000);
  EXPECT_EQ(GetSyncCounter(), 0u);
  StopPlayback();  // harmless
}

TEST_F(Playback, PcTimerAtDivisor4A9ChainsEvery55thInterrupt) {
  ASSERT_EQ(Load(OneNote()), kLoadOk);
  SetCardIrq(0);  // no line: the PC timer even when the card timer is asked for
  const InterruptVector old = GetVector(0x08);
  machine->trace().enabled = true;
  StartPlayback(0xFF, 0x24, 1);
  const auto start = Since(0);
  EXPECT_TRUE(IsService(GetVector(0x08)));
  EXPECT_EQ(player->CardConfig.cardTimer, 0);
  EXPECT_EQ(player->EngineState.InterruptRate, 1000);
  // Tempo 125 gives 50 ticks a second, and 50 x 2^32 / 1000 cut to a whole number is 0x0CCCCCCC.
  // The accumulator carries once per tick.
  EXPECT_EQ(player->EngineState.TickIncrement, 0x0CCCCCCCu);
  EXPECT_TRUE(HasOut(start, 0x43, 0x36));
  EXPECT_TRUE(HasOut(start, 0x40, 0xA9));
  EXPECT_TRUE(HasOut(start, 0x40, 0x04));
  machine->trace().enabled = false;

  // The system clock's handler runs on the 55th interrupt, not before.
  const uint32_t ticks0 = BiosTickCount();
  // The old handler expects one call per 65536 timer clocks. At 1193 clocks an interrupt, 55 of
  // them make 65615, close enough to keep the system clock nearly right. Checking 109 and 110 too
  // shows that the count starts over after the first call.
  RunToCount(54);
  EXPECT_EQ(BiosTickCount(), ticks0);
  RunToCount(55);
  EXPECT_EQ(BiosTickCount(), ticks0 + 1);
  RunToCount(109);
  EXPECT_EQ(BiosTickCount(), ticks0 + 1);
  RunToCount(110);
  EXPECT_EQ(BiosTickCount(), ticks0 + 2);
  // About 1000 interrupts a second.
  const uint32_t c0 = GetSyncCounter();
  machine->Spend(1'000'000'000);
  EXPECT_NEAR(static_cast<double>(GetSyncCounter() - c0), 1000.0, 2.0);

  machine->trace().Clear();
  machine->trace().enabled = true;
  StopPlayback();
  const auto stop = Since(0);
  EXPECT_EQ(GetVector(0x08).handler, old.handler);
  EXPECT_EQ(GetVector(0x08).context, old.context);
  EXPECT_TRUE(HasOut(stop, 0x43, 0x36));
  EXPECT_EQ(GetSyncCounter(), 0u);
  // Every used voice is stopped with its ramp.
  std::vector<CardWrite> writes = CardWrites(stop);
  // Value 3 stops a voice when written to register 00 and its volume ramp when written to register
  // 0D. Either could be present without the other, so they are tracked apart.
  bool stopped = false, rampStopped = false;
  for (const CardWrite& w : writes) {
    if (w.voice == 0 && w.reg == 0x00 && w.value == 3) stopped = true;
    if (w.voice == 0 && w.reg == 0x0D && w.value == 3) rampStopped = true;
  }
  EXPECT_TRUE(stopped && rampStopped);

  // A second stop touches nothing.
  machine->trace().Clear();
  StopPlayback();
  // The first stop cleared the installed state, so nothing is left to undo and no port may be
  // written.
  EXPECT_TRUE(machine->trace().records.empty());
  machine->trace().enabled = false;

  // The PC timer is back at its standard rate and the service gone.
  const uint32_t t1 = BiosTickCount();
  machine->Spend(1'000'000'000);
  // The standard rate has returned, so the clock runs from the timer itself and no longer from
  // every 55th interrupt.
  EXPECT_NEAR(static_cast<double>(BiosTickCount() - t1), 18.2, 1.0);
  EXPECT_EQ(GetSyncCounter(), 0u);
}

TEST_F(Playback, StopRightAfterStartRemovesTheService) {
  ASSERT_EQ(Load(OneNote()), kLoadOk);
  const InterruptVector old = GetVector(0x08);
  DisableInterrupts();
  StartPlayback(0xFF, 0x24, 0);
  // Starting ends with interrupts enabled, so they are switched off again to make sure that the
  // stop comes before the service has run even once.
  DisableInterrupts();
  StopPlayback();
  EXPECT_EQ(GetVector(0x08).handler, old.handler);
  EXPECT_EQ(player->EngineState.installed, 0);
}

struct LineCase {
  uint8_t line;
  uint8_t vector;
  uint16_t maskPort;
  uint8_t maskBit;
};

TEST_F(Playback, CardTimerOnLatchedLinesSetsVectorMasksAndTimer) {
  for (LineCase c : {LineCase{7, 0x0F, 0x21, 0x80}, LineCase{11, 0x73, 0xA1, 0x08}}) {
    ASSERT_EQ(Load(OneNote()), kLoadOk);
    SetCardIrq(c.line);
    const InterruptVector old = GetVector(c.vector);
    const uint8_t maskBefore = PortIn8(c.maskPort);
    // The line has to start masked, or the checks that the start opens it and the stop closes it
    // would prove nothing.
    ASSERT_NE(maskBefore & c.maskBit, 0) << "line starts masked";
    machine->trace().enabled = true;
    StartPlayback(0xFF, 0x24, 1);
    const auto start = Since(0);
    EXPECT_EQ(player->CardConfig.cardTimer, 1);
    EXPECT_EQ(player->EngineState.InterruptRate, 1250);
    // The card's interrupts come faster than the PC timer's, so each adds less: 50 x 2^32 / 1250
    // gives 0x0A3D70A3.
    EXPECT_EQ(player->EngineState.TickIncrement, 0x0A3D70A3u);
    EXPECT_TRUE(IsService(GetVector(c.vector)));
    EXPECT_EQ(PortIn8(c.maskPort) & c.maskBit, 0);
    EXPECT_TRUE(HasOut(start, 0x220, 0x49));  // latches on, interrupt latch, line input off
    EXPECT_TRUE(HasOut(start, 0x22B, irqLatchTable[c.line]));
    EXPECT_TRUE(HasOut(start, 0x228, 4));
    EXPECT_TRUE(HasOut(start, 0x229, 1));
    bool count = false, enable = false;
    for (const CardWrite& w : CardWrites(start)) {
      // The timer counts up from F6 and overflows after 10 steps of 80 microseconds, which is the
      // 800 microseconds behind 1250 interrupts a second.
      if (w.reg == 0x46 && w.value == 0xF6) count = true;
      if (w.reg == 0x45 && w.value == 0x04) enable = true;
    }
    EXPECT_TRUE(count && enable);
    EXPECT_FALSE(HasOut(start, 0x43, 0x36)) << "the PC timer stays as it was";

    machine->trace().Clear();
    StopPlayback();
    const auto stop = Since(0);
    EXPECT_EQ(GetVector(c.vector).handler, old.handler);
    EXPECT_NE(PortIn8(c.maskPort) & c.maskBit, 0);
    bool disabled = false;
    for (const CardWrite& w : CardWrites(stop))
      if (w.reg == 0x45 && w.value == 0) disabled = true;
    EXPECT_TRUE(disabled);
    // Taken down by hand so that the next line starts with a fresh machine whose vectors and masks
    // are untouched.
    TearDown();
  }
}

TEST_F(Playback, LinesWithoutALatchCodeUseThePcTimer) {
  for (uint8_t line : {4, 9, 16, 200}) {
    ASSERT_EQ(Load(OneNote()), kLoadOk);
    SetCardIrq(line);
    StartPlayback(0xFF, 0x24, 1);
    EXPECT_EQ(player->CardConfig.cardTimer, 0) << int(line);
    EXPECT_TRUE(IsService(GetVector(0x08))) << int(line);
    TearDown();
  }
}

TEST_F(Playback, CardTimerCounts1250TimerInterruptsASecond) {
  Boot();
  if (!ProbeCard(0x220)) GTEST_SKIP() << "the card does not answer yet";
  ASSERT_EQ(Load(OneNote()), kLoadOk);
  SetCardIrq(11);
  StartPlayback(0xFF, 0x24, 1);
  machine->Spend(1'000'000'000);
  EXPECT_NEAR(static_cast<double>(GetSyncCounter()), 1250.0, 2.0);
  // An interrupt on the line that does not come from the timer is ended
  // without being counted.
  machine->Spend(100'000);  // just past a timer interrupt
  DisableInterrupts();
  const uint32_t before = GetSyncCounter();
  machine->pic().Raise(11);
  // The raised interrupt is held back until this point. The single port read gives it a moment to
  // be taken, too short for a timer interrupt to slip in.
  EnableInterrupts();
  PortIn8(0x300);
  DisableInterrupts();
  EXPECT_EQ(GetSyncCounter(), before);
  EnableInterrupts();
  StopPlayback();
  EXPECT_EQ(GetSyncCounter(), 0u);
}

TEST(TickIncrement, FromTempoAndRate) {
  struct Case {
    uint8_t tempo;
    uint8_t bpm;
    uint16_t rate;
    uint32_t increment;
  };
  // Ticks a second are tempo x 2 / 5, cut to a whole number before scaling. Tempo 127 gives 50.8
  // and so the same increment as 125, tempo 2 gives 0.8 and so none, and 255 gives 102.
  for (Case c : {Case{125, 1, 1250, 0x0A3D70A3}, Case{125, 1, 1000, 0x0CCCCCCC}, Case{127, 1, 1250, 0x0A3D70A3},
                 Case{2, 1, 1250, 0}, Case{255, 1, 1000, 0x1A1CAC08}}) {
    player->SongHeader.bpmTempo = c.bpm;
    player->EngineState.InterruptRate = c.rate;
    ComputeTickIncrement(c.tempo);
    EXPECT_EQ(player->EngineState.TickIncrement, c.increment) << int(c.tempo) << " " << c.rate;
  }
  // The other tempo scale: 64 x tempo / 159 ticks a second.
  player->SongHeader.bpmTempo = 0;
  player->EngineState.InterruptRate = 1000;
  ComputeTickIncrement(159);  // 64 ticks a second
  EXPECT_EQ(player->EngineState.TickIncrement, static_cast<uint32_t>((64ull << 32) / 1000));
  // The test writes into the shared player record, so it is reset for the tests that follow.
  ResetPlayer();
}

// Drives the engine's interrupt work directly, without a song.
class Accumulator : public ::testing::Test, public testing_support::PlayerRig {
 protected:
  void SetUp() override {
    Boot();
    // Without used channels an interrupt does only its timing work.
    player->SongHeader.usedChannels = 0;
    player->SongHeader.bpmTempo = 1;
    player->EngineState.InterruptRate = 1250;
    player->EngineState.TickAccumulator = 0;
    player->EngineState.subTick = 0;
    player->EngineState.speed = 0;  // rows stand still
  }
  void TearDown() override { Clear(); }
  // Interrupt numbers (from 1) that carried a tick.
  std::vector<int> Ticks(int interrupts) {
    std::vector<int> out;
    for (int i = 1; i <= interrupts; ++i) {
      EngineInterrupt();
      // A tick sets the sub-tick counter back to zero and an interrupt without a tick leaves it
      // above zero, so the counter alone tells them apart.
      if (player->EngineState.subTick == 0) out.push_back(i);
    }
    return out;
  }
};

TEST_F(Accumulator, FirstTickOnThe26thInterruptThenEvery25) {
  ComputeTickIncrement(125);
  const std::vector<int> ticks = Ticks(1250 * 4);
  ASSERT_GE(ticks.size(), 3u);
  // The increment is rounded down, so 25 additions end 21 short of 2^32 and the first carry needs
  // a 26th. The shortfall is then 42 after 50, so the second carry falls on 51.
  EXPECT_EQ(ticks[0], 26);
  EXPECT_EQ(ticks[1], 51);
  // The carries so far are the high half of the sum of all increments. Here that is 199, since
  // 5000 interrupts end just short of the 200th.
  EXPECT_EQ(ticks.size(), (uint64_t{1250 * 4} * 0x0A3D70A3u) >> 32);
}

TEST_F(Accumulator, Tempo150AlternatesBetween20And21) {
  ComputeTickIncrement(150);
  const std::vector<int> ticks = Ticks(1250);
  for (size_t i = 1; i < ticks.size(); ++i) {
    // Tempo 150 gives 60 ticks a second, and 1250 / 60 is 20.83 interrupts a tick. The remainder
    // stays in the accumulator, so the gaps vary by one and no time is lost.
    const int gap = ticks[i] - ticks[i - 1];
    EXPECT_TRUE(gap == 20 || gap == 21) << gap;
  }
  EXPECT_EQ(ticks.size(), 60u - 1);  // the 60th falls just past one second
}

TEST_F(Accumulator, TempoBelow3GivesNoTicks) {
  for (uint8_t tempo : {0, 1, 2}) {
    // Even tempo 2 gives 2 x 2 / 5 = 0 in whole numbers, so the increment is zero and the
    // accumulator never carries.
    ComputeTickIncrement(tempo);
    EXPECT_TRUE(Ticks(20000).empty()) << int(tempo);
  }
}

TEST_F(Playback, RoadOfOneNote) {
  ASSERT_EQ(Load(OneNote()), kLoadOk);
  SetCardIrq(0);
  StartPlayback(0xFF, 0x24, 0);
  EXPECT_EQ(player->FreqNumerator, 0x50000u);
  const SampleHeader* sample = SampleAt(0, 0);
  ASSERT_NE(sample, nullptr);

  // Speed 6 at 1000 Hz: ticks on interrupts 21, 41, ...; the sixth (121)
  // reads row 0.
  RunToCount(120);
  // One interrupt before the row is read, nothing may have been asked of the voice.
  EXPECT_EQ(player->Channels[0].voiceRequest, 0)
      << GetSyncCounter() << " " << player->EngineState.tickCountdown << " " << player->EngineState.subTick;
  machine->trace().enabled = true;
  size_t mark = Mark();
  RunToCount(121);
  ChannelState& ch = player->Channels[0];
  EXPECT_EQ(ch.period, 1712u);
  // The frequency is the numerator divided by the period: 0x50000 / 1712 = 191.4, cut to 191.
  EXPECT_EQ(ch.frequency, 191);
  EXPECT_EQ(ch.voiceRequest, kVoiceStart);
  EXPECT_EQ(ch.outputLevel, 256);
  // The tick interrupt only works out the new state. The card is written in later interrupts of
  // the same tick.
  for (const CardWrite& w : CardWrites(Since(mark))) ADD_FAILURE() << "card written on the tick: reg " << int(w.reg);

  RunToCount(124);
  mark = Mark();
  RunToCount(125);  // the fourth interrupt after the tick: ramp to silence
  {
    const std::vector<CardWrite> w = CardWrites(Since(mark));
    // The size is checked first because the lines below index four entries.
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].reg, 0x0D);
    EXPECT_EQ(w[0].value, 3);
    EXPECT_EQ(w[1].reg, 0x07);
    // The ramp's lower end is the high byte of the table's silent entry, 0x4000.
    EXPECT_EQ(w[1].value >> 8, 0x40);
    EXPECT_EQ(w[2].reg, 0x08);
    EXPECT_EQ(w[3].reg, 0x0D);
    // Bit 6 makes the ramp run downward. The old sound has to fade before the voice is moved, or
    // the jump would click.
    EXPECT_EQ(w[3].value, 0x40);
    for (const CardWrite& x : w) EXPECT_EQ(x.voice, 0);
  }

  mark = Mark();
  RunToCount(126);  // the fifth: stop, position, loop and end, ramp, frequency, start
  const std::vector<CardWrite> w = CardWrites(Since(mark));
  const uint32_t a = sample->cardAddress;
  // The voice is stopped before its addresses change and started only after the ramp and frequency
  // are set. Addresses are the sample's place on the card plus its own offsets, and the final 08
  // starts the voice looping.
  std::vector<std::pair<uint8_t, uint16_t>> expected = {
      {0x00, 3},
      {0x0A, VoiceAddressHigh(a)},
      {0x0B, VoiceAddressLow(a)},
      {0x04, VoiceAddressHigh(a + sample->sampleEnd)},
      {0x05, VoiceAddressLow(a + sample->sampleEnd)},
      {0x02, VoiceAddressHigh(a + sample->loopStart)},
      {0x03, VoiceAddressLow(a + sample->loopStart)},
      {0x00, 3},
      {0x0D, 3},
      {0x07, static_cast<uint16_t>(player->VolumeTable[0] & 0xFF00)},
      {0x08, static_cast<uint16_t>(player->VolumeTable[256] & 0xFF00)},
      {0x0D, 0x00},
      {0x01, 191},
      {0x00, 0x08},
  };
  ASSERT_EQ(w.size(), expected.size());
  for (size_t i = 0; i < w.size(); ++i) {
    EXPECT_EQ(w[i].voice, 0) << i;
    EXPECT_EQ(w[i].reg, expected[i].first) << i;
    EXPECT_EQ(w[i].value, expected[i].second) << i;
  }
  EXPECT_EQ(ch.voiceRequest, 0);
  EXPECT_EQ(ch.lastFrequency, 191);

  // The next tick's update leaves the unchanged frequency alone and holds
  // the volume.
  mark = Mark();
  // The next tick is on interrupt 141, so 146 covers its fourth and fifth interrupts, where the
  // card was written before.
  RunToCount(146);
  for (const CardWrite& x : CardWrites(Since(mark))) {
    EXPECT_NE(x.reg, 0x01);
    EXPECT_NE(x.reg, 0x00);
  }
}

TEST_F(Playback, PanPositionsFromTheDefaultCodes) {
  s3m::Cell c;
  // A note on the last channel makes the loader count all four as used, and only used channels get
  // a position at the start.
  c.channel = 3;
  c.note = s3m::Note(4, 0);
  c.instrument = 1;
  ASSERT_EQ(Load(OnePatternSong(4, {{c}})), kLoadOk);
  ASSERT_EQ(player->SongHeader.usedChannels, 4);
  player->SongHeader.defaultPanning[0] = 0;
  player->SongHeader.defaultPanning[1] = 1;
  player->SongHeader.defaultPanning[2] = 2;
  player->SongHeader.defaultPanning[3] = 0x2F;
  machine->trace().enabled = true;
  StartPlayback(0xFF, 0x24, 0);
  // Codes 0, 1 and 2 stand for left, centre and right. The card takes the top four bits of each
  // position, so 0x5C becomes 5 and 0xA4 becomes 0A.
  EXPECT_EQ(player->Channels[0].pan, 0x5C);
  EXPECT_EQ(player->Channels[1].pan, 0x80);
  EXPECT_EQ(player->Channels[2].pan, 0xA4);
  EXPECT_EQ(player->Channels[3].pan, 0xFF);
  // The starting value cannot come from a four-bit position, so a voice without a pan write fails
  // the checks.
  uint16_t card[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  for (const CardWrite& w : CardWrites(machine->trace().records))
    if (w.reg == 0x0C && w.voice < 4) card[w.voice] = w.value & 0x0F;
  EXPECT_EQ(card[0], 5);
  EXPECT_EQ(card[1], 8);
  EXPECT_EQ(card[2], 0x0A);
  EXPECT_EQ(card[3], 15);
  EXPECT_EQ(player->Channels[0].instrument, 0xFF);
  // A channel that has not played yet has no instrument, but it already holds a usable period and
  // pitch scale.
  EXPECT_EQ(player->Channels[0].period, 0x3580u);
  EXPECT_EQ(player->Channels[0].pitchScale, 0x1000u);
}

TEST_F(Playback, GainFromAmplification) {
  struct Case {
    uint8_t amplification;
    int channels;
    uint16_t top;
  };
  // The top entry lies between 0x4000 and 0xF7F0. Twelve channels at 0xFF use 60/64 of that range:
  // 47088 x 60 / 64 = 44145, which gives 0xEC71. Amplification 0x30 reaches the full top, and 0xF0
  // leaves the table flat at its silent value.
  for (Case c : {Case{0xFF, 12, static_cast<uint16_t>(0x4000 + ((0xF7F0 - 0x4000) * 60 >> 6))}, Case{0x30, 1, 0xF7F0},
                 Case{0xF0, 1, 0x4000}}) {
    s3m::Cell cell;
    cell.channel = c.channels - 1;
    cell.note = s3m::Note(4, 0);
    cell.instrument = 1;
    ASSERT_EQ(Load(OnePatternSong(c.channels, {{cell}})), kLoadOk);
    ASSERT_EQ(player->SongHeader.usedChannels, c.channels);
    StartPlayback(c.amplification, 0x24, 0);
    EXPECT_EQ(player->VolumeTable[256], c.top) << int(c.amplification);
    EXPECT_EQ(player->VolumeTable[0], 0x4000);
    TearDown();
  }
}

TEST_F(Playback, SyncCounterReadsWholeAcrossTheHalfWordCarry) {
  ASSERT_EQ(Load(OneNote()), kLoadOk);
  StartPlayback(0xFF, 0x24, 0);
  DisableInterrupts();
  // Two counts below the carry into the high word. Interrupts are off so the service cannot count
  // in the middle of the write.
  player->EngineState.SyncCounter = 0xFFFE;
  EnableInterrupts();
  uint32_t last = GetSyncCounter();
  for (int i = 0; i < 300; ++i) {
    machine->Spend(10'000);
    const uint32_t now = GetSyncCounter();
    EXPECT_GE(now, last);
    // A step of 10 microseconds is shorter than an interrupt period, so two reads differ by at
    // most one. A read torn across the carry would mix halves and show 0 or 0x1FFFF.
    EXPECT_LE(now - last, 1u);
    last = now;
  }
  EXPECT_GT(last, 0x10000u);
  // Paused: the count stands.
  player->EngineState.paused = 1;
  const uint32_t held = GetSyncCounter();
  // Some fifty interrupts pass in this time, and none of them may count.
  machine->Spend(50'000'000);
  EXPECT_EQ(GetSyncCounter(), held);
  player->EngineState.paused = 0;
}

TEST_F(Playback, StartSetsTheEngineAndClearsEveryChannel) {
  ASSERT_EQ(Load(OnePatternSong(2, {{}})), kLoadOk);
  // The pattern is empty, so the number of used channels is set by hand.
  player->SongHeader.usedChannels = 2;
  player->SongHeader.initialSpeed = 0;  // taken as 6
  player->SongHeader.initialTempo = 150;
  player->SongHeader.initialGlobalVolume = 40;
  player->SongHeader.bpmTempo = 1;
  // What an earlier song may have left behind.
  EngineStateRecord& e = player->EngineState;
  e.SyncCounter = 1234;
  e.TickAccumulator = 0x12345678;
  e.subTick = 3;
  e.channelMask = 0;
  e.rowCounter = 20;
  e.nextOrder = 5;
  e.vibratoWaveform = 2;
  e.vibratoTable = WaveTables[kWaveSquare];
  e.tremoloWaveform = 1;
  e.tremoloTable = WaveTables[kWaveRampDown];
  e.songLoops = 7;
  e.paused = 1;
  e.delayActive = 1;
  e.delayCount = 3;
  e.delayRow = 5;
  e.masterVolume = 10;
  // Every channel gets leftovers, also those the song does not use, or the checks for zero below
  // would pass without any clearing.
  for (ChannelState& ch : player->Channels) {
    ch.volume = 33;
    ch.keyReleased = 1;
    ch.vibratoMode = 1;
    ch.voiceRequest = 2;
    ch.effectParam = 0x44;
    ch.paramMemory = 0x55;
  }
  DisableInterrupts();
  StartPlayback(0x30, 0x24, 0);
  // The start leaves interrupts enabled, so they are switched off before one can change the fresh
  // values.
  DisableInterrupts();
  EXPECT_EQ(e.globalVolume, 40);
  EXPECT_EQ(e.speed, 6);
  EXPECT_EQ(e.songSpeed, 6);
  EXPECT_EQ(e.tickCountdown, 6);
  EXPECT_EQ(e.tempo, 150);
  EXPECT_EQ(e.songTempo, 150);
  // Tempo 150 gives 60 ticks a second at the PC timer's 1000 interrupts.
  EXPECT_EQ(e.TickIncrement, static_cast<uint32_t>((60ull << 32) / 1000));
  EXPECT_EQ(e.TickAccumulator, 0u);
  EXPECT_EQ(e.subTick, 0u);
  EXPECT_EQ(e.SyncCounter, 0u);
  EXPECT_EQ(e.channelMask, 0xFFFFFFFFu);
  EXPECT_EQ(e.rowCounter, 0);
  // Playback begins in order 0, so the order to follow is already 1.
  EXPECT_EQ(e.nextOrder, 1);
  EXPECT_EQ(e.vibratoTable, WaveTables[kWaveSine]);
  EXPECT_EQ(e.tremoloTable, WaveTables[kWaveSine]);
  EXPECT_EQ(e.vibratoWaveform, 0);
  EXPECT_EQ(e.tremoloWaveform, 0);
  EXPECT_EQ(e.songLoops, 0);
  EXPECT_EQ(e.paused, 0);
  EXPECT_EQ(e.delayActive, 0);
  EXPECT_EQ(e.delayCount, 0);
  EXPECT_EQ(e.delayRow, 0);
  EXPECT_EQ(e.masterVolume, 64);
  for (int n = 0; n < kChannels; ++n) {
    const ChannelState& ch = player->Channels[n];
    // Used channels get starting values after the clearing, while the rest stay zero throughout.
    const bool used = n < 2;
    EXPECT_EQ(ch.volume, 0) << n;
    EXPECT_EQ(ch.keyReleased, 0) << n;
    EXPECT_EQ(ch.vibratoMode, 0) << n;
    EXPECT_EQ(ch.voiceRequest, 0) << n;
    EXPECT_EQ(ch.effectParam, 0) << n;
    EXPECT_EQ(ch.paramMemory, 0) << n;
    EXPECT_EQ(ch.instrument, used ? 0xFF : 0) << n;
    EXPECT_EQ(ch.prevInstrument, used ? 0xFF : 0) << n;
    EXPECT_EQ(ch.pitchScale, used ? 0x1000u : 0u) << n;
    EXPECT_EQ(ch.period, used ? 0x3580u : 0u) << n;
    EXPECT_EQ(ch.effect, used ? kNoEffect : 0) << n;
    EXPECT_EQ(ch.prevEffect, used ? kNoEffect : 0) << n;
  }
}

}  // namespace

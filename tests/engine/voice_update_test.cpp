// The voice update and the ramp-down step as the card sees them, and the
// timing of rows in interrupts.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "player/device/card.h"
#include "player/device/playback.h"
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

s3m::Cell Note(int channel, int octave) {
  s3m::Cell c;
  c.channel = channel;
  c.note = s3m::Note(octave, 0);
  c.instrument = 1;
  return c;
}

// A loaded song with playback prepared, the service held off; the engine's
// interrupt work is called by hand.
class VoiceUpdate : public EngineTest {
 protected:
  // The single note sits on the last channel so that the song uses all the channels asked for.
  // Interrupts go off after StartPlayback; otherwise the service could change channel state
  // between a test's own steps.
  void Start(int channels) {
    s3m::Module m = OnePatternSong(channels, {{Note(channels - 1, 4)}});
    ASSERT_EQ(Load(m), kLoadOk);
    StartPlayback(0xFF, 0x24, 0);
    DisableInterrupts();
  }
  // Tracing is on only around the one call, so the result holds that update's writes alone.
  // Channel state carries over from one call to the next.
  std::vector<CardWrite> Update() {
    machine->trace().Clear();
    machine->trace().enabled = true;
    UpdateVoices();
    machine->trace().enabled = false;
    return CardWrites(machine->trace().records);
  }
  // Keeps the order of the writes, so an index into the result tells which write came first.
  static std::vector<CardWrite> Of(const std::vector<CardWrite>& w, uint8_t voice, uint8_t reg) {
    std::vector<CardWrite> out;
    for (const CardWrite& x : w)
      if (x.voice == voice && x.reg == reg) out.push_back(x);
    return out;
  }
  // A channel that plays sample 0 of instrument 0, as a struck note leaves it.
  void Sounding(int n) {
    // Current and previous values match, so an update finds no change of level or frequency to
    // send. Tests then alter just the field they are about.
    ChannelState& ch = player->Channels[n];
    ch.instrument = 0;
    ch.sampleIndex = 0;
    ch.volume = ch.baseVolume = 64;
    ch.outputLevel = ch.lastOutputLevel = 256;
    ch.frequency = ch.lastBaseFrequency = 191;
  }
};

TEST_F(VoiceUpdate, FrequencyIsWrittenOnChangeAndAfterAModulationEnds) {
  Start(1);
  Sounding(0);
  ChannelState& ch = player->Channels[0];
  EXPECT_TRUE(Of(Update(), 0, 0x01).empty()) << "unchanged: not written";

  ch.vibratoMode = 1;
  ch.vibratoFrequency = 200;
  // The second pass has the same value as the first and still expects a write: a modulated
  // frequency is sent at each update, not only on change.
  for (int i = 0; i < 2; ++i) {
    auto f = Of(Update(), 0, 0x01);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].value, 200);
  }
  // The row after the vibrato: the plain frequency comes back once.
  ch.vibratoWasOn = 1;
  // The plain frequency still equals lastBaseFrequency, so comparing the two would send nothing
  // and leave the voice at 200. vibratoWasOn is what forces the write.
  ch.vibratoMode = 0;
  auto f = Of(Update(), 0, 0x01);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].value, 191);

  ch.vibratoWasOn = 0;
  ch.arpOn = 1;
  // The phase picks the entry of arpFrequency to send, and lastFrequency then records the value
  // actually written, not the plain 191.
  ch.arpPhase = 2;
  ch.arpFrequency[2] = 255;
  f = Of(Update(), 0, 0x01);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].value, 255);
  EXPECT_EQ(ch.lastFrequency, 255);
}

TEST_F(VoiceUpdate, SilentWhenMaskedMutedOrWithoutAValidSample) {
  Start(1);
  ChannelState& ch = player->Channels[0];
  // Each call sets the levels again because an update changes them. With 256 against 0 an audible
  // channel would ramp up, so a direct write of the table's first entry proves that the level was
  // forced to zero. The VU level must drop with it.
  const auto silent = [&](const char* what) {
    ch.outputLevel = 256;
    ch.lastOutputLevel = 0;
    ch.vuLevel = 40;
    ch.prevVolume = ch.volume;
    auto w = Update();
    // Level 0 against a previous 0: the volume is set, not ramped.
    auto v = Of(w, 0, 0x09);
    ASSERT_EQ(v.size(), 1u) << what;
    EXPECT_EQ(v[0].value, player->VolumeTable[0]) << what;
    EXPECT_EQ(ch.vuLevel, 0) << what;
  };
  Sounding(0);
  // A set bit lets its channel sound; this clears the bit of channel 0 only. Each cause is undone
  // before the next one, so that every case tests a single reason for silence.
  player->EngineState.channelMask = ~1u;
  silent("mask");
  player->EngineState.channelMask = 0xFFFFFFFF;
  SampleAt(0, 0)->muted = 1;
  silent("muted sample");
  SampleAt(0, 0)->muted = 0;
  ch.instrument = 0xFF;
  silent("no instrument");
  ch.instrument = 0;
  ch.sampleIndex = 3;
  silent("no such sample");
  // With all that undone the level ramps up.
  ch.sampleIndex = 0;
  ch.outputLevel = 256;
  ch.lastOutputLevel = 0;
  auto w = Update();
  // Starting a ramp takes two writes to the ramp control register. The last one is 0: stop bits
  // and direction bit clear, so the volume runs upward.
  auto control = Of(w, 0, 0x0D);
  ASSERT_EQ(control.size(), 2u);
  EXPECT_EQ(control[1].value, 0x00);
}

TEST_F(VoiceUpdate, RequestsAndOffsets) {
  Start(1);
  Sounding(0);
  ChannelState& ch = player->Channels[0];
  ch.startAddress = 0x1000;
  ch.endAddress = 0x1400;
  ch.loopAddress = 0x1000;
  ch.loopMode = 1;

  // A stop request repositions and leaves the voice stopped.
  ch.voiceRequest = kVoiceStop;
  // The value 3 sets both stop bits of the voice control register. The address is still written,
  // so the voice is in place while it stays halted.
  auto w = Update();
  auto control = Of(w, 0, 0x00);
  ASSERT_EQ(control.size(), 2u);
  EXPECT_EQ(control[0].value, 3);
  EXPECT_EQ(control[1].value, 3);
  EXPECT_EQ(Of(w, 0, 0x0B).size(), 1u);

  // An offset alone moves the playing voice without stopping it.
  ch.startOffset = 0x100;
  // The offset is added to the start address, 1000h + 100h = 1100h, and is cleared once used, or
  // the next update would move the voice again. No control write also shows that the earlier stop
  // request was used up.
  w = Update();
  EXPECT_TRUE(Of(w, 0, 0x00).empty());
  auto low = Of(w, 0, 0x0B);
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(low[0].value, VoiceAddressLow(0x1100));
  EXPECT_EQ(Of(w, 0, 0x0A)[0].value, VoiceAddressHigh(0x1100));
  EXPECT_EQ(ch.startOffset, 0);

  // Starts in the sample's loop mode, 16-bit data adding 04h.
  struct Mode {
    uint8_t loop, sixteen, control;
  };
  // Loop mode 1 sets the loop bit 08h, and mode 2 adds 10h for playing back and forth. A looped
  // 16-bit sample gives 08h + 04h = 0Ch.
  for (Mode m : {Mode{0, 0, 0x00}, Mode{1, 0, 0x08}, Mode{2, 0, 0x18}, Mode{1, 1, 0x0C}}) {
    ch.loopMode = m.loop;
    ch.sixteenBit = m.sixteen;
    ch.voiceRequest = kVoiceStart;
    control = Of(Update(), 0, 0x00);
    // A start takes three control writes, and only the last carries the mode, so that is the one
    // compared.
    ASSERT_EQ(control.size(), 3u);
    EXPECT_EQ(control[2].value, m.control);
    EXPECT_EQ(ch.voiceRequest, 0);
  }
}

TEST_F(VoiceUpdate, RampDownOnlyForVoicesAboutToRestartOrMove) {
  Start(3);
  for (int n = 0; n < 3; ++n) Sounding(n);
  // Channel 0 is about to restart and channel 2 to move; channel 1 has neither pending and must
  // keep sounding.
  player->Channels[0].voiceRequest = kVoiceStart;
  player->Channels[2].startOffset = 5;
  machine->trace().Clear();
  machine->trace().enabled = true;
  RampDownVoices();
  machine->trace().enabled = false;
  auto w = CardWrites(machine->trace().records);
  EXPECT_EQ(Of(w, 0, 0x0D).size(), 2u);
  EXPECT_TRUE(Of(w, 1, 0x0D).empty());
  EXPECT_EQ(Of(w, 2, 0x0D).size(), 2u);
  // Register 08h takes the upper end of a ramp, so on the way down it holds the old level. Only
  // the high byte of the volume fits there.
  EXPECT_EQ(Of(w, 2, 0x08)[0].value, player->VolumeTable[256] & 0xFF00);
  // The previous level becomes 0, so the update that follows ramps up from silence. The untouched
  // channel keeps 256.
  EXPECT_EQ(player->Channels[0].lastOutputLevel, 0);
  EXPECT_EQ(player->Channels[1].lastOutputLevel, 256);
}

TEST_F(VoiceUpdate, RowsOf150InterruptsAtSpeed6Tempo125) {
  Start(1);
  player->EngineState.InterruptRate = 1250;
  ComputeTickIncrement(125);
  // Starting from an empty accumulator fixes the phase. Tempo 125 means 50 ticks a second, or 25
  // interrupts a tick at 1250 Hz, so six ticks end at interrupt 6 * 25 + 1 = 151.
  player->EngineState.TickAccumulator = 0;
  player->EngineState.subTick = 0;
  std::vector<int> rowSteps;
  std::vector<int> starts;
  for (int i = 1; i <= 1250; ++i) {
    const uint16_t before = player->EngineState.rowCounter;
    EngineInterrupt();
    if (player->EngineState.rowCounter != before) rowSteps.push_back(i);
    // Records an interrupt when it is exactly five after the latest row step and the channel's
    // request has been taken, which means the voice update has run.
    if (player->EngineState.subTick == 5 && player->Channels[0].voiceRequest == 0 && !rowSteps.empty() &&
        rowSteps.back() == i - 5)
      starts.push_back(i);
  }
  ASSERT_GE(rowSteps.size(), 3u);
  EXPECT_EQ(rowSteps[0], 151);  // the sixth tick
  // Equal distances throughout show that no rounding error builds up from row to row.
  for (size_t r = 1; r < rowSteps.size(); ++r) EXPECT_EQ(rowSteps[r] - rowSteps[r - 1], 150);
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts[0], 156);  // the first row's note reaches the card five interrupts later
}

TEST_F(VoiceUpdate, OnceEveryTickWhateverTheChannelCount) {
  for (int channels : {1, 32}) {
    Start(channels);
    player->EngineState.InterruptRate = 1250;
    // Tempo 255 gives 102 ticks a second, 1250 / 102 = 12.25 interrupts each, so 2000 interrupts
    // hold about 163 ticks. Even the shortest tick leaves room for the update at step 5.
    ComputeTickIncrement(255);  // the fastest tempo: ticks 12 or 13 interrupts apart
    player->EngineState.TickAccumulator = 0;
    player->EngineState.subTick = 0;
    int ticks = 0, updates = 0;
    for (int i = 0; i < 2000; ++i) {
      EngineInterrupt();
      if (player->EngineState.subTick == 0) ++ticks;
      if (player->EngineState.subTick == 5) ++updates;
    }
    EXPECT_GT(ticks, 100);
    // The loop may end between a tick and its update, so one tick may be left without one.
    EXPECT_LE(ticks - updates, 1) << channels;
    // Ends this pass so that the next Start begins afresh. The test framework calls TearDown again
    // after the body, so it has to bear a repeated call.
    TearDown();
  }
}

}  // namespace

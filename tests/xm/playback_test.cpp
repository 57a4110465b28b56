// XM songs played: key-off with fade-out, envelopes' sustain and loop,
// linear against Amiga pitch, the volume column, multi-retrigger, an
// instrument without a note, key-off at a tick, long patterns and jumps,
// and a bidirectional loop on the card.
#include <gtest/gtest.h>

#include <vector>

#include "player/engine/tables.h"
#include "player/loading/song.h"
#include "tests/xm/xm_fixture.h"

namespace {

using xmtest::At;
using xmtest::Fx;
using xmtest::Looped;
using xmtest::Rows;
using xmtest::Song;
using xmtest::XmPlayback;

xm::Instrument WithVolumeEnvelope(xm::Envelope e, uint16_t fadeout = 0) {
  xm::Instrument ins = Looped();
  ins.volumeEnvelope = std::move(e);
  ins.fadeout = fadeout;
  return ins;
}

// After key-off the fade level falls by the fade-out speed each tick; the
// note ends at silence. Without a volume envelope key-off silences at once.
TEST_F(XmPlayback, KeyOffFadesOutWithTheVolumeEnvelopeOn) {
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1)},
                       {0, At(1, xm::Note(4, 0), 2)},
                       {1, At(0, xm::kKeyOff, 0)},
                       {1, At(1, xm::kKeyOff, 0)}});
  m.instruments = {WithVolumeEnvelope({{{0, 64}, {100, 64}}, xm::kEnvelopeOn}, 0x2000), Looped()};
  Play(m);
  NextRow();
  EXPECT_EQ(Channel(0).outputLevel, 256);
  EXPECT_EQ(Channel(1).outputLevel, 256);
  NextRow();
  std::vector<int> levels = {Channel(0).outputLevel};
  EXPECT_EQ(Channel(1).outputLevel, 0) << "no envelope: silent at once";
  for (int t = 0; t < 5; ++t) {
    ASSERT_TRUE(NextTick());
    levels.push_back(Channel(0).outputLevel);
    EXPECT_EQ(Channel(1).outputLevel, 0);
  }
  EXPECT_EQ(levels, (std::vector<int>{192, 128, 64, 0, 0, 0}));
  EXPECT_EQ(Channel(0).fadeoutLevel, 0) << "the fade-out has ended the note";
  EXPECT_EQ(Channel(0).volume, 0);
}

// A note whose fade-out has ended stays silent, whatever volume or note
// without an instrument follows, until a row names an instrument.
TEST_F(XmPlayback, AFadedNoteStaysSilentUntilAnInstrumentIsNamed) {
  xm::Instrument fading = Looped();
  fading.fadeout = 0x4000;
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1)},
                       {1, At(0, xm::kKeyOff, 0, xm::Volume(64))},
                       {2, At(0, xm::kNoNote, 0, xm::Volume(64))},
                       {3, At(0, xm::Note(4, 0), 0, xm::Volume(64))},
                       {4, At(0, xm::Note(4, 0), 1)}});
  m.instruments = {fading};
  Play(m);
  std::vector<int> levels;
  for (int row = 0; row < 5; ++row) {
    NextRow();
    ASSERT_TRUE(NextTick());
    levels.push_back(Channel(0).outputLevel);
  }
  EXPECT_EQ(levels, (std::vector<int>{256, 0, 0, 0, 256}));
}

// A sustain point holds the envelope while the key is down; key-off lets it
// go on to its end. A loop jumps from its end point back to its start.
TEST_F(XmPlayback, EnvelopeSustainAndLoop) {
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1)}, {0, At(1, xm::Note(4, 0), 2)}, {2, At(0, xm::kKeyOff, 0)}});
  m.instruments = {
      WithVolumeEnvelope({{{0, 64}, {4, 32}, {8, 0}}, xm::kEnvelopeOn | xm::kEnvelopeSustain, 1, 0, 0}),
      WithVolumeEnvelope({{{0, 0}, {4, 64}, {8, 32}}, xm::kEnvelopeOn | xm::kEnvelopeLoop, 0, 0, 1}),
  };
  Play(m);
  NextRow();
  std::vector<int> sustained = {Channel(0).volEnvValue};
  std::vector<int> looped = {Channel(1).volEnvValue};
  for (int t = 0; t < 16; ++t) {
    ASSERT_TRUE(NextTick());
    sustained.push_back(Channel(0).volEnvValue);
    looped.push_back(Channel(1).volEnvValue);
  }
  // Rows 0 and 1 (12 ticks) hold at the sustain point; row 2's key-off
  // releases it, and the envelope goes on from the tick after.
  EXPECT_EQ(sustained, (std::vector<int>{56, 48, 40, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 24, 16, 8, 0}));
  EXPECT_EQ(looped, (std::vector<int>{16, 32, 48, 64, 16, 32, 48, 64, 16, 32, 48, 64, 16, 32, 48, 64, 16}));
}

// The same note sounds at the same pitch with either frequency table; a
// portamento moves in 1/64 semitones with the linear one and in period units
// with the Amiga one.
TEST_F(XmPlayback, LinearAgainstAmigaPitch) {
  uint32_t period[2][2];
  uint16_t frequency[2][2];
  for (int linear = 0; linear < 2; ++linear) {
    SCOPED_TRACE(linear ? "linear" : "Amiga");
    xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1, 0, '1', 0x10)}, {0, At(1, xm::Note(5, 0), 1, 0, '1', 0x10)}}, 2,
                        linear == 1);
    Play(m);
    NextRow();
    for (int c = 0; c < 2; ++c) frequency[linear][c] = Channel(c).frequency;
    ASSERT_TRUE(NextTick());
    for (int c = 0; c < 2; ++c) period[linear][c] = Channel(c).period;
    TearDown();
  }
  EXPECT_EQ(frequency[0][0], frequency[1][0]);
  EXPECT_EQ(frequency[0][1], frequency[1][1]);
  EXPECT_EQ(frequency[1][0], FrequencyOf(1712));
  // Amiga: 64 period units up; linear: one semitone up at either octave.
  EXPECT_EQ(period[0][0], 1712u - 64);
  EXPECT_EQ(period[0][1], 856u - 64);
  EXPECT_EQ(period[1][0], NotePeriod(0x1000, 64, 4));
  EXPECT_EQ(period[1][1], NotePeriod(0x1000, 64, 5));
}

// The volume column's slides act on the ticks after the row tick, its fine
// slides on the row tick once; its panning sets and slides the channel's pan.
TEST_F(XmPlayback, VolumeColumnSlidesAndPanning) {
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1, xm::VolumeSlideDown(6))},
                       {1, At(0, xm::kNoNote, 0, xm::VolumeSlideUp(2))},
                       {2, At(0, xm::kNoNote, 0, xm::FineVolumeDown(3))},
                       {3, At(0, xm::kNoNote, 0, xm::FineVolumeUp(9))},
                       {0, At(1, xm::Note(4, 0), 1, xm::SetPanning(4))},
                       {1, At(1, xm::kNoNote, 0, xm::PanSlideRight(2))}});
  Play(m);
  std::vector<int> volume;
  std::vector<int> pan;
  for (int row = 0; row < 4; ++row) {
    NextRow();
    volume.push_back(Channel(0).volume);
    pan.push_back(Channel(1).pan);
    for (int t = 0; t < 5; ++t) {
      ASSERT_TRUE(NextTick());
      volume.push_back(Channel(0).volume);
      pan.push_back(Channel(1).pan);
    }
  }
  EXPECT_EQ(volume, (std::vector<int>{64, 58, 52, 46, 40, 34, 34, 36, 38, 40, 42, 44,
                                      41, 41, 41, 41, 41, 41, 50, 50, 50, 50, 50, 50}));
  EXPECT_EQ(pan, (std::vector<int>{64, 64, 64, 64, 64, 64, 64, 66, 68, 70, 72, 74,
                                   74, 74, 74, 74, 74, 74, 74, 74, 74, 74, 74, 74}));
}

// Rxy restarts the note every y ticks and changes its volume by x; the count
// runs on into a following row with the same effect.
TEST_F(XmPlayback, MultiRetriggerWithVolumeChanges) {
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1, 0, 'R', 0x62)}, {1, Fx(0, 'R', 0x00)}});
  Play(m);
  NextRow();
  std::vector<int> volume = {Channel(0).volume};
  std::vector<int> restarts = {0};
  for (int t = 0; t < 11; ++t) {
    ASSERT_TRUE(NextTick());
    volume.push_back(Channel(0).volume);
    restarts.push_back(Channel(0).voiceRequest == kVoiceStart ? 1 : 0);
  }
  EXPECT_EQ(volume, (std::vector<int>{64, 64, 42, 42, 28, 28, 18, 18, 12, 12, 8, 8}));
  EXPECT_EQ(restarts, (std::vector<int>{0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
}

// An instrument number without a note keeps the sounding sample, which
// takes its own volume and panning again (a panning effect before is
// undone); the next note without an instrument plays the named
// instrument's sample at that volume and panning, the next with the
// instrument number at the sample's own.
TEST_F(XmPlayback, InstrumentWithoutNoteKeepsTheSoundingSample) {
  xm::Sample first = xm::SquareSample();
  first.panning = 40;
  xm::Sample other = xm::SquareSample(500);
  other.volume = 20;
  other.panning = 200;
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1, xm::kNoVolume, '8', 0x80)},
                       {1, At(0, xm::kNoNote, 2)},
                       {2, At(0, xm::Note(4, 0), 0)},
                       {3, At(0, xm::Note(4, 0), 2)}});
  m.instruments = {Looped(first), Looped(other)};
  Play(m);
  NextRow();
  const uint32_t sounding = Channel(0).startAddress;
  EXPECT_EQ(Channel(0).pan, 0x80);
  NextRow();
  EXPECT_EQ(Channel(0).voiceRequest, kVoiceNone);
  EXPECT_EQ(Channel(0).startAddress, sounding);
  EXPECT_EQ(Channel(0).volume, 64);
  EXPECT_EQ(Channel(0).pan, 40);
  NextRow();
  EXPECT_EQ(Channel(0).voiceRequest, kVoiceStart);
  EXPECT_EQ(Channel(0).startAddress, +SampleAt(1, 0)->cardAddress);
  EXPECT_EQ(Channel(0).volume, 64);
  EXPECT_EQ(Channel(0).pan, 40);
  NextRow();
  EXPECT_EQ(Channel(0).volume, 20);
  EXPECT_EQ(Channel(0).pan, 200);
}

TEST_F(XmPlayback, KeyOffAtATick) {
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1, 0, 'K', 3)}, {0, At(1, xm::Note(4, 0), 1, 0, 'K', 0)}});
  Play(m);
  NextRow();
  EXPECT_EQ(Channel(1).keyReleased, 1) << "K00 keys off on the row tick";
  std::vector<int> released = {Channel(0).keyReleased};
  for (int t = 0; t < 5; ++t) {
    ASSERT_TRUE(NextTick());
    released.push_back(Channel(0).keyReleased);
  }
  EXPECT_EQ(released, (std::vector<int>{0, 0, 0, 1, 1, 1}));
}

// Rows past 64 are read from their pattern, and a position jump from a long
// pattern enters its target order at once.
TEST_F(XmPlayback, LongPatternsAndJumps) {
  xm::Module m = Song({});
  m.patterns = {Rows(256, {{200, At(0, xm::Note(6, 3), 1)}, {201, Fx(0, 'B', 1)}}),
                Rows(32, {{0, At(1, xm::Note(2, 5), 1)}})};
  m.orders = {0, 1};
  m.speed = 1;
  Play(m);
  RunToRow(200);
  EXPECT_EQ(GetCurrentRow(), 200);
  EXPECT_EQ(Channel(0).noteOctave, 6);
  EXPECT_EQ(Channel(0).noteSemitone, 3);
  NextRow();
  EXPECT_EQ(GetCurrentRow(), 201);
  NextRow();
  EXPECT_EQ(GetCurrentOrder(), 1);
  EXPECT_EQ(GetCurrentRow(), 0);
  EXPECT_EQ(Channel(1).noteOctave, 2);
  RunToRow(30);
  EXPECT_EQ(GetCurrentRow(), 31);
  NextRow();
  EXPECT_EQ(GetCurrentOrder(), 0) << "the song wraps after the 32-row pattern";
}

// A ping-pong loop plays forward to its end, turns and plays back to its
// start, moving one step at a time, never jumping.
TEST_F(XmPlayback, BidirectionalLoopTurnsAtBothEnds) {
  xm::Sample s;
  s.data.resize(600);
  for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<int16_t>(i % 200 - 100);
  s.loopType = xm::kLoopPingPong;
  s.loopStart = 100;
  s.loopLength = 400;
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1)}}, 1);
  m.instruments = {Looped(s)};
  Play(m);
  NextRow();
  RunTicks(1);
  const uint32_t start = SampleAt(0, 0)->cardAddress;
  const auto& voice = machine->gus()->VoiceState(0);
  EXPECT_EQ(voice.control & 0x18, 0x18) << "looping, bidirectional";
  std::vector<int32_t> at;
  while (static_cast<int32_t>(voice.position >> 9) - static_cast<int32_t>(start) < 100) machine->Spend(100'000);
  for (int i = 0; i < 1500; ++i) {
    machine->Spend(200'000);  // 0.2 ms: under two samples at 8363 Hz
    machine->gus()->FlushAudio();
    at.push_back(static_cast<int32_t>(voice.position >> 9) - static_cast<int32_t>(start));
  }
  int turnsDown = 0;
  int turnsUp = 0;
  int direction = 1;
  for (size_t i = 1; i < at.size(); ++i) {
    ASSERT_LE(std::abs(at[i] - at[i - 1]), 3) << "a jump at " << i << ": " << at[i - 1] << " to " << at[i];
    ASSERT_GE(at[i], 99);
    ASSERT_LE(at[i], 501);
    const int step = at[i] > at[i - 1] ? 1 : (at[i] < at[i - 1] ? -1 : 0);
    if (step == 0 || step == direction) continue;
    direction = step;
    if (step < 0) {
      ++turnsDown;
      EXPECT_GE(at[i - 1], 497) << i;
    } else {
      ++turnsUp;
      EXPECT_LE(at[i - 1], 103) << i;
    }
  }
  EXPECT_GE(turnsDown, 2);
  EXPECT_GE(turnsUp, 2);
}

}  // namespace

// The tracker's own rules that XM songs lean on, each on a small song that
// isolates it: breaks into shorter patterns, key-off, tremor, global volume,
// panning and the speed command.
#include <gtest/gtest.h>

#include <vector>

#include "player/loading/song.h"
#include "tests/xm/xm_fixture.h"

namespace {

using xmtest::At;
using xmtest::Fx;
using xmtest::Looped;
using xmtest::Rows;
using xmtest::Song;
using xmtest::XmPlayback;

// A break to row 40 of a 32-row pattern starts it at its first row; a break
// to its last row plays that row.
TEST_F(XmPlayback, BreakPastTheNextPatternsLastRowGoesToItsFirst) {
  for (auto [param, row] : {std::pair<uint8_t, int>{0x40, 0}, {0x31, 31}}) {
    SCOPED_TRACE(row);
    xm::Module m = Song({});
    m.patterns = {Rows(4, {{0, Fx(0, 'D', param)}}), Rows(32, {{0, At(1, xm::Note(2, 5), 1)}})};
    m.orders = {0, 1};
    Play(m);
    RunToRow(1);
    EXPECT_EQ(GetCurrentOrder(), 1);
    EXPECT_EQ(GetCurrentRow(), row);
    TearDown();
  }
}

}  // namespace

namespace {

using xmtest::At;
using xmtest::Fx;
using xmtest::Looped;
using xmtest::Song;
using xmtest::XmPlayback;

xm::Instrument Fading(uint16_t fadeout) {
  xm::Instrument ins = Looped();
  ins.fadeout = fadeout;
  return ins;
}

// Key-off on an instrument without a volume envelope: alone it cuts the
// note; with a volume (column or C) or an instrument number on the row the
// note plays on at that volume and fades at the instrument's rate.
TEST_F(XmPlayback, KeyOffWithoutVolumeEnvelopeCutsOnlyWhenTheRowSetsNoVolume) {
  struct Case {
    const char* what;
    xm::Cell keyOff;
    int volume;  // right after the key-off row
  };
  const Case cases[] = {
      {"alone", At(0, xm::kKeyOff, 0), 0},
      {"volume column", At(0, xm::kKeyOff, 0, xm::Volume(40)), 40},
      {"C20", At(0, xm::kKeyOff, 0, xm::kNoVolume, 'C', 0x20), 32},
      {"instrument", At(0, xm::kKeyOff, 1), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1)}, {1, c.keyOff}});
    m.instruments = {Fading(0x1000)};
    Play(m);
    RunToRow(1);
    EXPECT_EQ(Channel(0).keyReleased, c.volume != 0 ? 1 : Channel(0).keyReleased);
    EXPECT_EQ(Channel(0).volume, c.volume);
    std::vector<int> levels = {Channel(0).outputLevel};
    for (int t = 0; t < 8; ++t) {
      ASSERT_TRUE(NextTick());
      levels.push_back(Channel(0).outputLevel);
    }
    if (c.volume == 0) {
      EXPECT_EQ(levels, std::vector<int>(9, 0));
    } else {
      // 1000h off the fade level a tick: silent after eight.
      const int full = c.volume * 4;
      EXPECT_EQ(levels.front(), full * 7 / 8);
      EXPECT_EQ(levels[3], full * 4 / 8);
      EXPECT_EQ(levels.back(), 0);
    }
    TearDown();
  }
}

// K00 beside a note: the new note is not played; the sounding one is keyed
// off at its pitch.
TEST_F(XmPlayback, KeyOffEffectBesideANoteKeysOffTheSoundingNote) {
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1)}, {1, At(0, xm::Note(5, 7), 1, xm::kNoVolume, 'K', 0)}});
  m.instruments = {Fading(0x800)};
  Play(m);
  NextRow();
  const uint16_t frequency = Channel(0).frequency;
  NextRow();
  EXPECT_EQ(Channel(0).voiceRequest, kVoiceNone);
  EXPECT_EQ(Channel(0).frequency, frequency);
  EXPECT_EQ(Channel(0).noteOctave, 4);
  EXPECT_EQ(Channel(0).keyReleased, 1);
  EXPECT_EQ(Channel(0).volume, 64) << "the row's instrument gives the volume back; the note fades";
}

// A key-off with a note delay acts on the delay's tick, and the row's volume
// with it; a key-off beside a volume-column tone portamento still keys off.
TEST_F(XmPlayback, KeyOffWithANoteDelayOrAPortamento) {
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1)},
                       {0, At(1, xm::Note(4, 0), 1)},
                       {1, At(0, xm::kKeyOff, 0, xm::Volume(20), 'E', 0xD3)},
                       {1, At(1, xm::kKeyOff, 0, xm::TonePortamento(3))}});
  m.instruments = {Fading(0)};
  Play(m);
  RunToRow(1);
  EXPECT_EQ(Channel(1).keyReleased, 1);
  EXPECT_EQ(Channel(1).volume, 0);
  std::vector<int> released = {Channel(0).keyReleased};
  std::vector<int> volumes = {Channel(0).volume};
  for (int t = 0; t < 4; ++t) {
    ASSERT_TRUE(NextTick());
    released.push_back(Channel(0).keyReleased);
    volumes.push_back(Channel(0).volume);
  }
  EXPECT_EQ(released, (std::vector<int>{0, 0, 0, 1, 1}));
  EXPECT_EQ(volumes, (std::vector<int>{64, 64, 64, 20, 20}));
}

// G on channel 1 counts for channel 0 on the same tick.
TEST_F(XmPlayback, GlobalVolumeCountsForEveryChannelFromItsTick) {
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1)}, {1, Fx(1, 'G', 0x10)}});
  Play(m);
  NextRow();
  EXPECT_EQ(Channel(0).outputLevel, 256);
  NextRow();
  EXPECT_EQ(Channel(0).outputLevel, 64);
}

// Tremor switches what the channel sounds and keeps its volume: a tremor
// that ends silent leaves the channel silent but its volume whole, and the
// next tremor (T00: the last on and off times) goes on counting where the
// last stopped, sounding at that volume.
TEST_F(XmPlayback, TremorKeepsTheChannelsVolume) {
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1, xm::kNoVolume, 'T', 0x13)}, {2, Fx(0, 'T', 0x00)}});
  Play(m);
  NextRow();
  std::vector<int> heard = {Channel(0).volume};
  for (int t = 1; t < 18; ++t) {
    ASSERT_TRUE(NextTick());
    heard.push_back(Channel(0).volume);
  }
  // The first row's ticks 1 and 2 sound (on for 2), 3 to 5 not (off for 4);
  // row 1 stays silent; row 2 finishes the off time on its tick 1, sounds on
  // 2 and 3, and falls silent again.
  EXPECT_EQ(heard, (std::vector<int>{64, 64, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 64, 0, 0}));
  EXPECT_EQ(Channel(0).baseVolume, 64);
}

// F00 does not stop an XM song; F20 is tempo 32.
TEST_F(XmPlayback, SpeedZeroIsIgnoredAndTempo32Counts) {
  xm::Module m = Song({{0, At(0, xm::Note(4, 0), 1)}, {1, Fx(0, 'F', 0x00)}, {2, Fx(0, 'F', 0x20)}});
  Play(m);
  RunToRow(3);
  EXPECT_NE(GetLoopCount(), 0xFF);
  EXPECT_EQ(GetCurrentRow(), 3);
  EXPECT_EQ(player->EngineState.speed, 6);
  EXPECT_EQ(player->EngineState.tempo, 32);
}

}  // namespace

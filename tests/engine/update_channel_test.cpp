// A channel's level, pitch and pan after its effects (every tick).
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "player/device/card.h"
#include "player/engine/rows.h"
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

class Update : public EngineTest {
 protected:
  void SetUp() override {
    s3m::Cell c;
    c.channel = 0;
    c.note = s3m::Note(4, 0);
    c.instrument = 1;
    ASSERT_EQ(Load(OnePatternSong(1, {{c}})), kLoadOk);
    StartPlayback(0xFF, 0x24, 0);
    DisableInterrupts();
    ChannelState& ch = player->Channels[0];
    ch.instrument = 0;
    ch.volume = ch.baseVolume = 64;
    ch.period = 1712;
    ch.pitchScale = 4096;
    ch.pitchOctave = 4;
    ch.frequency = 191;
  }
  ChannelState& ch = player->Channels[0];
};

TEST_F(Update, LevelFromVolumeMasterAndGlobalVolume) {
  struct Case {
    uint16_t volume, master, global, level;
  };
  for (Case c : {Case{64, 64, 64, 256}, Case{32, 64, 64, 128}, Case{64, 64, 32, 128}, Case{64, 32, 32, 64},
                 Case{1, 64, 64, 4}, Case{0, 64, 64, 0}, Case{64, 64, 0, 0}}) {
    ch.volume = c.volume;
    player->EngineState.masterVolume = c.master;
    player->EngineState.globalVolume = c.global;
    UpdateChannel(0);
    EXPECT_EQ(ch.outputLevel, c.level) << c.volume << " " << c.master << " " << c.global;
  }
  // The previous level is kept as the start of the next ramp.
  EXPECT_EQ(ch.lastOutputLevel, 0);
  // A volume out of range never indexes past the volume table.
  ch.volume = 200;
  player->EngineState.globalVolume = 64;
  player->EngineState.masterVolume = 64;
  UpdateChannel(0);
  EXPECT_EQ(ch.outputLevel, 256);
}

TEST_F(Update, VolumeEnvelopeAndFadeoutScaleTheLevel) {
  ch.volEnvFlags = 1;
  ch.volEnvValue = 32;
  ch.instrumentKind = 0;  // envelope steps not run; the level formula uses the value
  UpdateChannel(0);
  EXPECT_EQ(ch.outputLevel, 128);
  ch.keyReleased = 1;
  ch.fadeoutLevel = 0x4000;
  ch.fadeoutSpeed = 0;
  UpdateChannel(0);
  EXPECT_EQ(ch.outputLevel, 64);
}

TEST_F(Update, PeriodSlidesAreClampedAndMoveTheNote) {
  ch.periodDelta = -856;  // up an octave
  UpdateChannel(0);
  EXPECT_EQ(ch.period, 856u);
  EXPECT_EQ(ch.frequency, 0x50000 / 856);
  EXPECT_EQ(ch.noteOctave, 5);
  EXPECT_EQ(ch.noteSemitone, 0);
  // Far below the lower limit, negative sums included: held at the limit,
  // and a frequency value too large for the register is held at FFFFh.
  ch.periodDelta = -100000;
  UpdateChannel(0);
  EXPECT_EQ(ch.period, player->SongHeader.periodMin);
  EXPECT_EQ(ch.frequency, 0xFFFF);
  ch.periodDelta = 100000;
  UpdateChannel(0);
  EXPECT_EQ(ch.period, player->SongHeader.periodMax);
}

TEST_F(Update, VibratoModulatesTheWrittenFrequencyOnly) {
  ch.vibratoMode = 1;
  ch.periodDelta = 100;
  UpdateChannel(0);
  EXPECT_EQ(ch.period, 1712u);
  EXPECT_EQ(ch.frequency, 191);
  EXPECT_EQ(ch.vibratoFrequency, 0x50000 / 1812);
}

TEST_F(Update, GlissandoWritesWholeSemitones) {
  ch.portaOn = 1;
  ch.glissando = 1;
  ch.periodDelta = -40;  // 1672: between C and C#, counts as C#
  UpdateChannel(0);
  EXPECT_EQ(ch.period, 1672u);
  EXPECT_EQ(ch.pitchSemitone, 1);
  EXPECT_EQ(ch.frequency, 0x50000 / NotePeriod(4096, 64, 4));
}

TEST_F(Update, LinearPitchCountsSixtyFourthsOfASemitone) {
  player->SongHeader.linearPitch = 1;
  ch.pitchSemitone = 11;
  ch.pitchFine = 0;
  ch.periodDelta = -64;  // one semitone up: B-4 to C-5
  UpdateChannel(0);
  EXPECT_EQ(ch.pitchOctave, 5);
  EXPECT_EQ(ch.pitchSemitone, 0);
  EXPECT_EQ(ch.pitchFine, 0);
  EXPECT_EQ(ch.period, 856u);
  ch.periodDelta = 32;  // half a semitone down
  UpdateChannel(0);
  EXPECT_EQ(ch.pitchOctave, 4);
  EXPECT_EQ(ch.pitchSemitone, 11);
  EXPECT_EQ(ch.pitchFine, 32);
  EXPECT_EQ(ch.period, NotePeriod(4096, 11 * 64 + 32, 4));
  player->SongHeader.linearPitch = 0;
}

TEST_F(Update, PanIsWrittenWhenItChangesInStereoSongs) {
  ASSERT_EQ(player->SongHeader.stereo, 1);
  machine->trace().enabled = true;
  UpdateChannel(0);
  EXPECT_TRUE(CardWrites(machine->trace().records).empty());
  ch.pan = 0xD0;
  UpdateChannel(0);
  auto w = CardWrites(machine->trace().records);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].voice, 0);
  EXPECT_EQ(w[0].reg, 0x0C);
  EXPECT_EQ(w[0].value, 0x0D);
  EXPECT_EQ(ch.outputPan, 0xD0);
  // Mono songs leave the pan as playback set it.
  machine->trace().Clear();
  player->SongHeader.stereo = 0;
  ch.pan = 0x10;
  UpdateChannel(0);
  EXPECT_TRUE(CardWrites(machine->trace().records).empty());
  EXPECT_EQ(ch.outputPan, 0xD0);
}

}  // namespace

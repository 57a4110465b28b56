// IT songs played: the rules that differ from the other formats' (notes
// restart their envelopes, a portamento on a silent channel strikes its
// note, a key-off without a volume envelope fades), channel volumes, tempo
// slides, and a background note whose sample the card has played to its end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include <algorithm>
#include <vector>

#include "player/device/card.h"
#include "player/engine/state.h"
#include "player/engine/tables.h"
#include "tests/it/it_fixture.h"

namespace {

using ittest::At;
using ittest::Fx;
using ittest::Instrument;
using ittest::ItPlayback;
using ittest::Song;

it::Instrument Enveloped(uint16_t fadeout = 0) {
  it::Instrument ins = Instrument(0, fadeout);
  ins.volumeEnvelope.points = {{0, 64}, {2, 32}, {8, 0}};
  ins.volumeEnvelope.flags = it::kEnvelopeOn | it::kEnvelopeSustain;
  ins.volumeEnvelope.sustainStart = ins.volumeEnvelope.sustainEnd = 1;
  return ins;
}

// After a key-off, a note without an instrument starts its envelope from
// the beginning and is held at the sustain point again.
TEST_F(ItPlayback, ANoteWithoutAnInstrumentRestartsTheEnvelope) {
  Play(Song({{0, At(0, it::Note(5, 0), 1)}, {1, At(0, it::kNoteOff, 0)}, {3, At(0, it::Note(5, 2), 0)}},
            {Enveloped()}));
  NextRow();
  NextRow();
  EXPECT_EQ(Channel(0).keyReleased, 1);
  RunTicks(11);
  EXPECT_EQ(Channel(0).volEnvValue, 0) << "released: the envelope ran to its end";
  NextRow();  // row 3
  EXPECT_EQ(Channel(0).keyReleased, 0);
  EXPECT_EQ(Channel(0).volEnvPos, 1) << "from the start";
  EXPECT_EQ(Channel(0).volEnvValue, 48);
  RunTicks(5);
  EXPECT_EQ(Channel(0).volEnvValue, 32) << "held at the sustain point";
}

// A sustain loop of more than one point loops while the key is held; the
// release lets the envelope go on past it to its end.
TEST_F(ItPlayback, ASustainLoopLoopsUntilTheRelease) {
  it::Instrument ins = Instrument();
  ins.volumeEnvelope.points = {{0, 64}, {2, 32}, {4, 48}, {6, 0}};
  ins.volumeEnvelope.flags = it::kEnvelopeOn | it::kEnvelopeSustain;
  ins.volumeEnvelope.sustainStart = 1;
  ins.volumeEnvelope.sustainEnd = 2;
  Play(Song({{0, At(0, it::Note(5, 0), 1)}, {2, At(0, it::kNoteOff, 0)}}, {ins}));
  NextRow();
  std::vector<int> values = {Channel(0).volEnvValue};
  for (int t = 0; t < 16; ++t) {
    ASSERT_TRUE(NextTick());
    values.push_back(Channel(0).volEnvValue);
  }
  // Ticks 0..11 held: from point 1 to point 2 and back (48, 40, 48, ...);
  // the key-off on tick 12 goes on from where the envelope is to its end.
  const std::vector<int> held(values.begin() + 2, values.begin() + 12);
  for (int v : held) EXPECT_TRUE(v >= 32 && v <= 48) << v;
  EXPECT_EQ(*std::max_element(held.begin(), held.end()), 48) << "it loops, it does not hold";
  EXPECT_EQ(*std::min_element(held.begin(), held.end()), 40);
  EXPECT_EQ(values.back(), 0);
}

// Key-off without a volume envelope fades the note out at the instrument's
// fade-out speed instead of cutting it.
TEST_F(ItPlayback, AKeyOffWithoutAVolumeEnvelopeFades) {
  Play(Song({{0, At(0, it::Note(5, 0), 1)}, {1, At(0, it::kNoteOff, 0)}}, {Instrument(0, 256)}));
  NextRow();
  const uint16_t full = Channel(0).outputLevel;
  ASSERT_GT(full, 0);
  NextRow();
  EXPECT_EQ(Channel(0).fading, 1);
  std::vector<int> levels = {Channel(0).outputLevel};
  for (int t = 0; t < 4; ++t) {
    ASSERT_TRUE(NextTick());
    levels.push_back(Channel(0).outputLevel);
  }
  // 256 x 32 of 8000h a tick: a quarter of the level each tick.
  EXPECT_EQ(levels, (std::vector<int>{full * 3 / 4, full / 2, full / 4, 0, 0}));
}

// A portamento's note on a channel that sounds nothing is struck as a note;
// on a sounding channel it slides.
TEST_F(ItPlayback, APortamentoOnASilentChannelStrikesItsNote) {
  Play(Song({{0, At(0, it::Note(5, 0), 1, it::kNoVolume, 'G', 0x10)},
             {1, At(0, it::Note(5, 7), 1, it::kNoVolume, 'G', 0x10)}},
            {Instrument()}));
  NextRow();
  EXPECT_GT(Channel(0).outputLevel, 0) << "struck";
  EXPECT_EQ(Channel(0).noteStruck, 1);
  const uint16_t c5 = Channel(0).frequency;
  NextRow();
  EXPECT_EQ(Channel(0).noteStruck, 0) << "slides";
  RunTicks(2);
  EXPECT_GT(Channel(0).frequency, c5);
}

// Mxx sets the channel's volume and Nxy slides it; both scale the level.
TEST_F(ItPlayback, ChannelVolumeScalesTheLevel) {
  it::Module m = Song({{0, At(0, it::Note(5, 0), 1)},
                       {0, At(1, it::Note(5, 0), 1, it::kNoVolume, 'M', 32)},
                       {1, Fx(1, 'N', 0x04)},
                       {2, Fx(1, 'N', 0x2F)}},
                      {Instrument()});
  m.channelVolume[0] = 64;
  Play(m);
  NextRow();
  EXPECT_EQ(Channel(0).channelVolume, 64);
  EXPECT_EQ(Channel(1).channelVolume, 32);
  EXPECT_EQ(Channel(1).outputLevel * 2, Channel(0).outputLevel);
  NextRow();
  RunTicks(5);
  EXPECT_EQ(Channel(1).channelVolume, 32 - 5 * 4) << "N04 slides down 4 a tick";
  NextRow();
  EXPECT_EQ(Channel(1).channelVolume, 12 + 2) << "N2F slides up 2 once";
}

// T1x raises the tempo by x on every tick after the row's, T0x lowers it.
TEST_F(ItPlayback, TempoSlides) {
  Play(Song({{0, Fx(0, 'T', 0x13)}, {1, Fx(0, 'T', 0x02)}}, {Instrument()}));
  NextRow();
  EXPECT_EQ(player->EngineState.tempo, 125);
  NextRow();
  EXPECT_EQ(player->EngineState.tempo, 125 + 5 * 3);
  NextRow();
  EXPECT_EQ(player->EngineState.tempo, 140 - 5 * 2);
}

// A background note of a sample without a loop gives its voice back once
// the card has played the sample to its end.
TEST_F(ItPlayback, ABackgroundNoteEndsWithItsSample) {
  it::Module m = Song({{0, At(0, it::Note(5, 0), 1)}, {1, At(0, it::Note(5, 0), 1)}}, {Instrument(1)});
  m.samples[0].loop = false;
  m.samples[0].data.resize(3000);  // about a third of a second at C-5
  Play(m);
  NextRow();
  const int first = Channel(0).voice;
  NextRow();
  ASSERT_EQ(BackgroundOf(0), std::vector<int>{first});
  RunTicks(30);
  EXPECT_TRUE(BackgroundOf(0).empty());
  EXPECT_EQ(Voice(first).use, kVoiceFree);
}

// Pxy slides the panning the format's way, four steps of ours a unit: P0x
// right and Px0 left on the ticks after the row's, PFx and PxF once; WxF
// and WFx slide the global volume once; a fine slide beside a vibrato (K)
// goes to the row tick.
TEST_F(ItPlayback, FineAndCoarseSlidesOfPanningGlobalVolumeAndVolume) {
  Play(Song({{0, At(0, it::Note(5, 0), 1, 32, 'X', 0x80)},
             {1, Fx(0, 'P', 0x02)},
             {2, Fx(0, 'P', 0x30)},
             {3, Fx(0, 'P', 0xF5)},
             {4, Fx(0, 'P', 0x4F)},
             {5, Fx(0, 'W', 0x3F)},
             {6, Fx(0, 'W', 0xF8)},
             {7, Fx(0, 'H', 0x44)},
             {8, Fx(0, 'K', 0x2F)},
             {9, Fx(0, 'K', 0xF3)}},
            {Instrument()}));
  NextRow();
  const int centre = Channel(0).pan;
  const struct {
    const char* what;
    int pan, globalVolume, volume;
  } rows[] = {
      {"P02: right by 2 on each of 5 ticks", centre + 5 * 2 * 4, 64, 32},
      {"P30: left by 3 on each of 5 ticks", centre + 40 - 5 * 3 * 4, 64, 32},
      {"PF5: right by 5 once", centre - 20 + 20, 64, 32},
      {"P4F: left by 4 once", centre - 16, 64, 32},
      {"W3F: up by 3 once, at the top already", centre - 16, 64, 32},
      {"WF8: down by 8 once", centre - 16, 56, 32},
      {"H44: no slide", centre - 16, 56, 32},
      {"K2F: up by 2 once", centre - 16, 56, 34},
      {"KF3: down by 3 once", centre - 16, 56, 31},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    NextRow();
    RunTicks(5);
    EXPECT_EQ(Channel(0).pan, r.pan);
    EXPECT_EQ(player->EngineState.globalVolume, r.globalVolume);
    EXPECT_EQ(Channel(0).volume, r.volume);
  }
  EXPECT_EQ(Channel(0).vibratoMode, 1) << "K keeps the vibrato going";
}

// SAx puts the later sample offsets x times 65536 samples further.
TEST_F(ItPlayback, HighOffsetMovesLaterSampleOffsets) {
  it::Module m = Song({{0, At(0, it::Note(5, 0), 1, it::kNoVolume, 'S', 0xA1)},
                       {1, At(0, it::Note(5, 0), 1, it::kNoVolume, 'O', 0x02)},
                       {2, At(0, it::Note(5, 0), 1, it::kNoVolume, 'O', 0x03)}},
                      {Instrument()});
  m.samples[0] = it::SquareSample(70000, true);
  Play(m);
  NextRow();
  NextRow();
  EXPECT_EQ(Channel(0).startOffset, 65536u + 0x200);
  NextRow();
  EXPECT_EQ(Channel(0).startOffset, 65536u + 0x300) << "the high part stays";
}

// Pitch-pan separation moves a note's pan by separation / 8 pan steps (of
// 64) a semitone from the centre note; random volume and pan variation give
// each note its own offsets within the instrument's bounds, the same ones
// every time the song plays.
TEST_F(ItPlayback, PitchPanSeparationAndRandomVariation) {
  it::Instrument spread = Instrument();
  spread.pitchPanSeparation = 16;
  spread.pitchPanCentre = it::Note(5, 0);
  it::Instrument varied = Instrument();
  varied.randomVolume = 50;
  varied.randomPan = 16;
  std::vector<std::pair<int, it::Cell>> cells = {{0, At(0, it::Note(5, 0), 1, 40, 'X', 0x80)},
                                                 {1, At(0, it::Note(6, 0), 1)},
                                                 {2, At(0, it::Note(4, 9), 1)}};
  for (int row = 3; row < 11; ++row) cells.push_back({row, At(0, it::Note(5, 0), 2, 40)});
  const it::Module m = Song(cells, {spread, varied});

  Play(m);
  NextRow();
  RunTicks(1);
  const int centre = Channel(0).outputPan;
  EXPECT_EQ(Channel(0).notePan, 0) << "on the centre note";
  NextRow();
  RunTicks(1);
  EXPECT_EQ(Channel(0).notePan, 12 * 16 / 2);
  EXPECT_EQ(Channel(0).outputPan, centre + 96);
  NextRow();
  RunTicks(1);
  EXPECT_EQ(Channel(0).notePan, -3 * 16 / 2);
  EXPECT_EQ(Channel(0).pan, centre) << "the channel's own pan stays";

  std::vector<std::pair<int, int>> offsets;
  std::set<int> volumes, pans;
  for (int row = 3; row < 11; ++row) {
    NextRow();
    EXPECT_LE(std::abs(Channel(0).noteVolume), 20) << "within half of the volume 40";
    EXPECT_LE(std::abs(Channel(0).notePan), 16 * 4);
    offsets.push_back({Channel(0).noteVolume, Channel(0).notePan});
    volumes.insert(Channel(0).noteVolume);
    pans.insert(Channel(0).notePan);
  }
  EXPECT_GT(volumes.size(), 3u);
  EXPECT_GT(pans.size(), 3u);

  TearDown();
  Play(m);
  RunToRow(2);
  for (const auto& [volume, pan] : offsets) {
    NextRow();
    EXPECT_EQ(Channel(0).noteVolume, volume);
    EXPECT_EQ(Channel(0).notePan, pan);
  }
}

// Yxy swings the pan around the channel's while it lasts, by the waveform
// S5x chose; the channel's own pan stays, and the swing ends with the effect.
TEST_F(ItPlayback, PanbrelloSwingsThePanWhileItLasts) {
  Play(Song({{0, At(0, it::Note(5, 0), 1, it::kNoVolume, 'X', 0x80)},
             {1, Fx(0, 'Y', 0x48)},
             {2, Fx(0, 'S', 0x52)},
             {3, Fx(0, 'Y', 0x00)},
             {4, Fx(0, 'H', 0x00)}},
            {Instrument()}));
  NextRow();
  RunTicks(1);
  const int centre = Channel(0).outputPan;
  NextRow();  // sine, speed 4, depth 8: a quarter of the way round after 16 ticks
  std::vector<int> swing;
  for (int t = 0; t < 5; ++t) {
    RunTicks(1);
    swing.push_back(Channel(0).outputPan - centre);
    EXPECT_EQ(Channel(0).pan, centre);
  }
  for (int t = 0; t < 5; ++t) EXPECT_EQ(swing[t], WaveTables[kWaveSine][4 * (t + 1)] * 8 / 32) << t;
  NextRow();  // S52: the square wave from the next row on
  NextRow();  // Y00: the speed and depth remembered
  RunTicks(1);
  EXPECT_EQ(std::abs(Channel(0).outputPan - centre), 256 * 8 / 32);
  NextRow();
  RunTicks(1);
  EXPECT_EQ(Channel(0).outputPan, centre) << "the swing ends with the effect";
}

// A pitch envelope bends the note while it plays, a step a half semitone,
// with linear and with Amiga slides; a filter envelope bends nothing.
TEST_F(ItPlayback, APitchEnvelopeBendsTheNote) {
  for (const uint16_t slides : {uint16_t{0x08}, uint16_t{0x00}}) {
    for (const bool filter : {false, true}) {
      SCOPED_TRACE(testing::Message() << "flags " << slides << (filter ? " filter" : ""));
      it::Instrument bend = Instrument();
      bend.pitchEnvelope.points = {{0, 0}, {4, 24}, {8, 24}};
      bend.pitchEnvelope.flags = it::kEnvelopeOn | (filter ? it::kEnvelopeFilter : 0);
      it::Module m = Song({{0, At(0, it::Note(5, 0), 1)}, {0, At(1, it::Note(5, 0), 2)}}, {bend, Instrument()});
      m.flags = static_cast<uint16_t>(0x01 | 0x04 | slides);
      Play(m);
      NextRow();
      RunTicks(6);
      const double ratio = static_cast<double>(Channel(0).frequency) / Channel(1).frequency;
      EXPECT_NEAR(ratio, filter ? 1.0 : 2.0, 0.02) << (filter ? "unbent" : "an octave up");
      EXPECT_EQ(Channel(0).noteOctave, Channel(1).noteOctave) << "the note as struck stays";
      TearDown();
    }
  }
}

// Without the old effects a vibrato goes half as deep as with them, and
// begins upwards in pitch where the old one begins downwards.
TEST_F(ItPlayback, VibratoWithAndWithoutTheOldEffects) {
  int deepest[2] = {0, 0};
  int first[2] = {0, 0};
  for (const bool old : {false, true}) {
    it::Module m = Song({{0, At(0, it::Note(5, 0), 1)}, {1, Fx(0, 'H', 0x48)}}, {Instrument()});
    if (old) m.flags |= 0x10;
    Play(m);
    NextRow();
    RunTicks(1);
    const int base = Channel(0).frequency;
    NextRow();
    for (int t = 0; t < 5; ++t) {
      RunTicks(1);
      const int d = Channel(0).vibratoFrequency - base;
      if (first[old] == 0) first[old] = d;
      deepest[old] = std::max(deepest[old], std::abs(d));
    }
    TearDown();
  }
  EXPECT_GT(first[0], 0) << "upwards";
  EXPECT_LT(first[1], 0) << "downwards";
  EXPECT_NEAR(deepest[1], 2 * deepest[0], 2);
}

// An envelope that carries goes on from where it was when the instrument
// strikes its next note while the last one sounds; another instrument, or an
// envelope that does not carry, starts from its first point.
TEST_F(ItPlayback, ACarriedEnvelopeGoesOnUnderTheNextNote) {
  for (const bool carry : {true, false}) {
    SCOPED_TRACE(carry ? "carries" : "restarts");
    it::Instrument ins = Instrument();
    ins.volumeEnvelope.points = {{0, 64}, {60, 4}};
    ins.volumeEnvelope.flags = static_cast<uint8_t>(it::kEnvelopeOn | (carry ? it::kEnvelopeCarry : 0));
    it::Instrument other = ins;
    Play(Song({{0, At(0, it::Note(5, 0), 1)}, {1, At(0, it::Note(5, 4), 1)}, {2, At(0, it::Note(5, 7), 2)}},
              {ins, other}));
    NextRow();
    NextRow();  // six ticks on
    EXPECT_EQ(Channel(0).volEnvPos, carry ? 7 : 1);
    NextRow();  // another instrument
    EXPECT_EQ(Channel(0).volEnvPos, 1);
    TearDown();
  }
}

// Tremolo takes a quarter of the volume range at depth 8, half of what the
// same depth takes in the other formats.
TEST_F(ItPlayback, TremoloGoesHalfAsDeep) {
  Play(Song({{0, At(0, it::Note(5, 0), 1, 32)}, {1, Fx(0, 'R', 0x88)}}, {Instrument()}));
  NextRow();
  NextRow();
  int deepest = 0;
  for (int t = 0; t < 5; ++t) {
    RunTicks(1);
    deepest = std::max(deepest, std::abs(Channel(0).volume - 32));
  }
  EXPECT_EQ(deepest, 256 * 8 / 128);
}

}  // namespace

// Effect memories are the channel's, as the song plays: a pattern played
// after another that set them takes their values, and the same pattern
// played twice takes what was set in between.
TEST_F(ItPlayback, EffectMemoriesFollowThePlayOrder) {
  it::Module m = Song({}, {Instrument()});
  m.orders = {1, 0, 2, 0};
  // Pattern 0 asks for the remembered values; patterns 1 and 2 set them,
  // pattern 1 coming after it in the file.
  m.patterns[0] = ittest::Rows(1, {{0, Fx(0, 'D', 0x00)}, {0, Fx(1, 'H', 0x00)}, {0, Fx(2, 'E', 0x00)},
                                   {0, At(3, it::kNoNote, 0, 65 + 0)}});
  m.patterns.push_back(ittest::Rows(1, {{0, Fx(0, 'D', 0xF2)}, {0, Fx(1, 'H', 0x48)}, {0, Fx(2, 'F', 0x12)},
                                        {0, At(3, it::kNoNote, 0, 65 + 3)}}));
  m.patterns.push_back(ittest::Rows(1, {{0, Fx(0, 'K', 0x30)}, {0, Fx(1, 'U', 0x06)}, {0, Fx(2, 'E', 0xE5)},
                                        {0, At(3, it::kNoNote, 0, 75 + 5)}}));
  Play(m);
  struct Want {
    uint8_t effect, param;
  };
  const Want wants[2][4] = {
      // after pattern 1: DF2 fine down 2; H48; F12 shared with E; the column's fine up 3
      {{kFxFineVolumeSlideDown, 2}, {kFxVibrato, 0x48}, {kFxPortamentoDown, 0x12}, {kNoEffect, 0x83}},
      // after pattern 2: K30 shared with D; U06 keeps H's speed; EE5; the column's fine down 5
      {{kFxVolumeSlide, 0x30}, {kFxVibrato, 0x46}, {kFxExtraFinePortamentoDown, 5}, {kNoEffect, 0x85}},
  };
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    NextRow();  // pattern 1, then 2
    NextRow();  // pattern 0
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(Channel(n).effect, wants[pass][n].effect) << n;
      EXPECT_EQ(Channel(n).effectParam, wants[pass][n].param) << n;
    }
    EXPECT_EQ(Channel(3).rowVolume, wants[pass][3].param) << "the volume column's memory";
  }
}

// A sample's sustain loop plays while the key is held; a key-off (a note
// off, or the next note's new note action "off") sends the voice on from
// where it is into the sample's loop, or without one to the sample's end.
TEST_F(ItPlayback, AKeyOffLeavesTheSustainLoop) {
  struct Case {
    const char* what;
    bool sixteenBit, loop, byNewNote;
    uint32_t sustainEnd = 300;
    uint32_t loopStart = 1500;
  };
  const Case cases[] = {
      {"8-bit, into the loop", false, true, false},
      {"8-bit, to the end", false, false, false},
      {"16-bit, into the loop", true, true, false},
      {"16-bit, to the end", true, false, false},
      {"released by the next note's action", false, true, true},
      // (its start's sample unlike the one at its end)
      {"a loop that ends inside the sustain loop", false, true, false, 2500, 1472},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    it::Module m = Song({{0, At(0, it::Note(5, 0), 1)},
                         {4, c.byNewNote ? At(0, it::Note(5, 7), 1) : At(0, it::kNoteOff, 0)}},
                        {Instrument(c.byNewNote ? 2 : 0)});
    it::Sample& s = m.samples[0];
    s = it::SquareSample(3000, c.sixteenBit);
    s.sustainLoop = true;
    s.sustainStart = 100;
    s.sustainEnd = c.sustainEnd;
    s.loop = c.loop;
    s.loopStart = c.loopStart;
    s.loopEnd = 2000;
    Play(m);
    const SampleHeader* h = SampleAt(0, 0);
    ASSERT_NE(h, nullptr);
    const uint32_t unit = c.sixteenBit ? 2 : 1;
    auto at = [&](uint32_t frame) {
      const uint32_t a = h->cardAddress + frame * unit;
      return c.sixteenBit ? Translate16BitAddress(a) : a;
    };
    NextRow();
    const int voice = Channel(0).voice;
    RunTicks(10);
    {
      const auto& v = machine->gus()->VoiceState(voice);
      EXPECT_EQ(v.loopStart >> 9, at(100));
      EXPECT_EQ(v.loopEnd >> 9, at(c.sustainEnd));
      EXPECT_GE(v.position >> 9, at(100));
      EXPECT_LE(v.position >> 9, at(c.sustainEnd)) << "held in the sustain loop";
    }
    // Every sample the loops play is on the card as written.
    const uint32_t played = c.loop ? std::max<uint32_t>(2000, c.sustainEnd) : 3000;
    for (uint32_t f = 0; f < played; ++f) {
      const uint32_t a = h->cardAddress + f * unit + (unit - 1);
      const int stored = static_cast<int8_t>(machine->gus()->Dram()[a]);
      const int written = c.sixteenBit ? s.data[f] >> 8 : s.data[f];
      ASSERT_EQ(stored, written) << f;
    }
    RunToRow(2);  // row 4: the key-off
    RunTicks(30);
    const auto& v = machine->gus()->VoiceState(voice);
    if (c.loop) {
      EXPECT_EQ(v.loopStart >> 9, at(c.loopStart));
      EXPECT_EQ(v.loopEnd >> 9, at(2000));
      EXPECT_GE(v.position >> 9, at(c.loopStart));
      EXPECT_LE(v.position >> 9, at(2000)) << "in the sample's loop";
      EXPECT_EQ(v.control & kCardVoiceStopped, 0);
    } else {
      EXPECT_EQ(v.loopEnd >> 9, at(3000));
      EXPECT_NE(v.control & kCardVoiceStopped, 0) << "played to its end";
    }
    if (c.byNewNote) {
      EXPECT_EQ(BackgroundOf(0), std::vector<int>{voice});
    }
    TearDown();
  }
}

// A drum-kit keyboard, every key playing C-5 of one of three samples, plays
// each note with its key's sample at C-5's pitch; an envelope's points past
// the twelfth play as written.
TEST_F(ItPlayback, EveryKeyAndEveryEnvelopePointPlays) {
  it::Instrument ins = Instrument();
  ins.keyboard.resize(120);
  for (int k = 0; k < 120; ++k) ins.keyboard[static_cast<size_t>(k)] = {60, static_cast<uint8_t>(k % 3 + 1)};
  // 20 ticks held, then one point a tick down to 8 at the 24th.
  ins.volumeEnvelope.flags = it::kEnvelopeOn;
  ins.volumeEnvelope.points.push_back({0, 64 - 56 / 24});
  for (int i = 1; i < 25; ++i) ins.volumeEnvelope.points.push_back({static_cast<uint16_t>(19 + i), static_cast<int8_t>(64 - 56 * i / 24)});
  const int keys[] = {20, 41, 60, 83, 107, 119};
  std::vector<std::pair<int, it::Cell>> cells;
  for (int i = 0; i < 6; ++i) cells.push_back({i * 8, At(0, static_cast<uint8_t>(keys[i]), 1)});
  it::Module m = Song(cells, {ins});
  m.samples = {it::SquareSample(1000), it::SquareSample(2000), it::SquareSample(3000)};
  Play(m);
  NextRow();
  const uint32_t frequency = Channel(0).frequency;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(keys[i]);
    if (i > 0) RunToRow(7);
    EXPECT_EQ(+SampleAt(0, Channel(0).sampleIndex)->sampleLength, 1000u * (keys[i] % 3 + 1));
    EXPECT_EQ(Channel(0).frequency, frequency) << "C-5 on every key";
  }
  // After the hold, one point a tick, each as written.
  std::vector<int> values;
  for (int t = 0; t < 50; ++t) {
    ASSERT_TRUE(NextTick());
    if (values.empty() || values.back() != Channel(0).volEnvValue) values.push_back(Channel(0).volEnvValue);
  }
  std::vector<int> points;
  for (int i = 1; i < 25; ++i) {
    const int v = 64 - 56 * i / 24;
    if (points.empty() || points.back() != v) points.push_back(v);
  }
  EXPECT_EQ(values, points);
}

// A sample's auto-vibrato, as the format defines it: the phase moves by its
// speed a tick, its depth (1/64 semitones) grows from the note's start by
// rate / 256 a tick, the pitch swings upwards first, and in 1/64 semitones
// with Amiga slides too; a rate of 0 never lets it grow. Sample mode has it
// as well.
TEST_F(ItPlayback, AutoVibratoAsTheFormatDefinesIt) {
  struct Case {
    const char* what;
    uint8_t speed, depth, rate;
    bool linear, instruments;
  };
  const Case cases[] = {
      {"depth 32, rate 255", 16, 32, 255, true, true},
      {"depth 64, rate 128", 16, 64, 128, true, true},
      {"Amiga slides", 16, 32, 255, false, true},
      {"sample mode", 16, 32, 255, true, false},
      {"rate 0", 16, 32, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    it::Module m = Song({{0, At(0, it::Note(5, 0), 1)}}, {Instrument()});
    if (!c.instruments) {
      m.flags &= static_cast<uint16_t>(~0x04);
      m.instruments.clear();
    }
    if (!c.linear) m.flags &= static_cast<uint16_t>(~0x08);
    m.samples[0].vibratoSpeed = c.speed;
    m.samples[0].vibratoDepth = c.depth;
    m.samples[0].vibratoRate = c.rate;
    Play(m);
    std::vector<int> deltas;
    NextRow();
    for (int t = 0; t < 200; ++t) {
      if (t > 0) {
        ASSERT_TRUE(NextTick());
      }
      deltas.push_back(Channel(0).autoVibDelta);
      EXPECT_EQ(Channel(0).autoVibRamp, std::min((t + 1) * c.rate, c.depth * 256)) << t;
    }
    if (c.rate == 0) {
      for (int d : deltas) EXPECT_EQ(d, 0);
      TearDown();
      continue;
    }
    const auto first = std::find_if(deltas.begin(), deltas.end(), [](int d) { return d != 0; });
    ASSERT_NE(first, deltas.end());
    EXPECT_LT(*first, 0) << "upwards first";
    int most = 0;
    for (int d : deltas) most = std::max(most, std::abs(d));
    EXPECT_EQ(most, c.depth);
    // One cycle in 256 / speed ticks.
    for (int t = 0; t + 16 < 200; ++t) {
      if (std::min((t + 1) * c.rate, c.depth * 256) == c.depth * 256) {
        EXPECT_EQ(deltas[t], deltas[t + 16]) << t;
      }
    }
    TearDown();
  }
}

// What the old effects flag changes, as the format describes it and as a
// peer player plays it: vibrato and tremolo move on the row tick too without
// it; a
// sample offset past the sample's end is ignored without it and goes to the
// end with it (the loop, or nothing); tremor's ticks on and off are x and y
// without it, one more of each with it, counted on every tick. Arpeggio
// plays x, then y, either way.
TEST_F(ItPlayback, TheOldEffectsFlag) {
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "old effects" : "IT effects");
    const uint16_t flags = static_cast<uint16_t>(0x01 | 0x04 | 0x08 | (old ? 0x10 : 0));
    {
      it::Module m = Song({{0, At(0, it::Note(5, 0), 1, it::kNoVolume, 'H', 0x81)}, {1, Fx(0, 'H', 0x81)}},
                          {Instrument()});
      m.flags = flags;
      Play(m);
      RunToRow(1);
      EXPECT_EQ(Channel(0).vibratoPos, old ? 5 * 32 : 7 * 32) << "vibrato steps";
      TearDown();
    }
    {
      // Tremolo moves as the vibrato does, each tick taking the phase it
      // finds: full volume on the note's own tick, the sine's first step
      // down only after half a cycle.
      it::Module m = Song({{0, At(0, it::Note(5, 0), 1, 32, 'R', 0x88)}, {1, Fx(0, 'R', 0x88)}}, {Instrument()});
      m.flags = flags;
      Play(m);
      NextRow();
      EXPECT_EQ(Channel(0).volume, 32) << "phase 0 on the note's tick";
      NextRow();
      EXPECT_EQ(Channel(0).tremoloPos, old ? 5 * 32 : 7 * 32) << "tremolo steps";
      TearDown();
    }
    for (bool loop : {false, true}) {
      SCOPED_TRACE(loop ? "looped" : "one-shot");
      it::Module m = Song({{0, At(0, it::Note(5, 0), 1, it::kNoVolume, 'O', 0x40)}}, {Instrument()});
      m.flags = flags;
      m.samples[0].loop = loop;
      Play(m);
      NextRow();
      if (!old) {
        EXPECT_EQ(Channel(0).voiceRequest, kVoiceStart);
        EXPECT_EQ(Channel(0).startOffset, 0u) << "ignored: from the start";
      } else if (loop) {
        EXPECT_EQ(Channel(0).voiceRequest, kVoiceStart);
        EXPECT_EQ(Channel(0).startOffset, 0u) << "into the loop, which starts at 0";
      } else {
        EXPECT_EQ(Channel(0).voiceRequest, kVoiceStop) << "at the end: nothing";
      }
      TearDown();
    }
    {
      std::vector<std::pair<int, it::Cell>> cells = {{0, At(0, it::Note(5, 0), 1, it::kNoVolume, 'I', 0x21)}};
      for (int r = 1; r < 4; ++r) cells.push_back({r, Fx(0, 'I', 0x21)});
      it::Module m = Song(cells, {Instrument()});
      m.flags = flags;
      Play(m);
      NextRow();
      std::string phases;
      for (int t = 0; t < 20; ++t) {
        if (t > 0) {
          ASSERT_TRUE(NextTick());
        }
        phases += Channel(0).volume != 0 ? '#' : '.';
      }
      EXPECT_EQ(phases, old ? "###..###..###..###.." : "##.##.##.##.##.##.##") << "tremor";
      TearDown();
    }
    {
      it::Module m = Song({{0, At(0, it::Note(5, 0), 1, it::kNoVolume, 'J', 0x37)}}, {Instrument()});
      m.flags = flags;
      Play(m);
      NextRow();
      std::vector<double> ratios;
      for (int t = 0; t < 3; ++t) {
        if (t > 0) {
          ASSERT_TRUE(NextTick());
        }
        ratios.push_back(static_cast<double>(Channel(0).arpFrequency[Channel(0).arpPhase]) / Channel(0).arpFrequency[0]);
      }
      EXPECT_NEAR(ratios[1], std::pow(2.0, 3 / 12.0), 0.01) << "x first";
      EXPECT_NEAR(ratios[2], std::pow(2.0, 7 / 12.0), 0.01) << "then y";
      TearDown();
    }
  }
}

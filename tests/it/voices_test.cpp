// Notes left behind by new note actions: they play on in the background on
// voices of their own, are released, faded and cut by the past-note
// commands, meet the duplicate check, and when the card's voices run out
// the quietest of them gives its voice to the next note.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "player/engine/state.h"
#include "player/loading/effect_codes.h"
#include "tests/it/it_fixture.h"

namespace {

using ittest::At;
using ittest::Fx;
using ittest::Instrument;
using ittest::ItPlayback;
using ittest::Song;

// A held note: the volume envelope sustains at full level until released.
it::Instrument Held(uint8_t newNoteAction, uint16_t fadeout = 32) {
  it::Instrument ins = Instrument(newNoteAction, fadeout);
  ins.volumeEnvelope.points = {{0, 64}, {10, 64}};
  ins.volumeEnvelope.flags = it::kEnvelopeOn | it::kEnvelopeSustain;
  ins.volumeEnvelope.sustainStart = ins.volumeEnvelope.sustainEnd = 1;
  return ins;
}

// Continue leaves the first note sounding under the second; the past-note
// commands then release it, fade the next one and cut them both.
TEST_F(ItPlayback, BackgroundNotesContinueAndAreReleasedFadedAndCut) {
  it::Module m = Song({{0, At(0, it::Note(5, 0), 1)},
                       {1, At(0, it::Note(5, 4), 1)},
                       {2, Fx(0, 'S', 0x71)},
                       {3, At(0, it::Note(5, 7), 1)},
                       {4, Fx(0, 'S', 0x72)},
                       {6, Fx(0, 'S', 0x70)}},
                      {Held(1)});
  Play(m);
  NextRow();
  const int first = Channel(0).voice;
  NextRow();
  ASSERT_EQ(BackgroundOf(0), std::vector<int>{first}) << "the first note plays on where it was";
  EXPECT_NE(Channel(0).voice, first) << "the second note has a voice of its own";
  EXPECT_GT(Background(first).outputLevel, 0);
  EXPECT_EQ(Background(first).keyReleased, 0);
  EXPECT_EQ(GetVoicesInUse(), 2);

  NextRow();  // S71: released, its fade-out begins
  EXPECT_EQ(Background(first).keyReleased, 1);
  const uint16_t released = Background(first).fadeoutLevel;
  RunTicks(3);
  EXPECT_LT(Background(first).fadeoutLevel, released);
  EXPECT_EQ(Channel(0).keyReleased, 0) << "the channel's own note is not released";

  NextRow();
  const int second = BackgroundOf(0).back() == first ? BackgroundOf(0).front() : BackgroundOf(0).back();
  ASSERT_EQ(BackgroundOf(0).size(), 2u);
  NextRow();  // S72: faded without a release
  EXPECT_EQ(Background(second).fading, 1);
  EXPECT_EQ(Background(second).keyReleased, 0);

  NextRow();
  NextRow();  // S70: both cut; their voices come free within a tick or two
  RunTicks(2);
  EXPECT_TRUE(BackgroundOf(0).empty());
  EXPECT_EQ(Voice(first).use, kVoiceFree);
  EXPECT_EQ(Voice(second).use, kVoiceFree);
  EXPECT_GT(Channel(0).outputLevel, 0) << "the channel's note sounds on";
}

// The instrument's new note action decides what the second note leaves.
TEST_F(ItPlayback, TheNewNoteActionDecidesWhatANoteLeavesBehind) {
  struct Case {
    uint8_t action;
    bool background;
    uint8_t keyReleased, fading;
  };
  for (const Case& c : {Case{0, false, 0, 0}, Case{1, true, 0, 0}, Case{2, true, 1, 0}, Case{3, true, 0, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.action));
    Play(Song({{0, At(0, it::Note(5, 0), 1)}, {1, At(0, it::Note(5, 2), 1)}}, {Held(c.action)}));
    NextRow();
    const int first = Channel(0).voice;
    NextRow();
    if (!c.background) {
      EXPECT_TRUE(BackgroundOf(0).empty());
      EXPECT_EQ(Channel(0).voice, first) << "a cut note gives its voice to the next";
    } else {
      ASSERT_EQ(BackgroundOf(0), std::vector<int>{first});
      EXPECT_EQ(Background(first).keyReleased, c.keyReleased);
      EXPECT_EQ(Background(first).fading, c.fading);
    }
    TearDown();
  }
}

// A duplicate check on the note cuts the old note of the same pitch and
// leaves the others; S73 makes the note itself cut on the next one.
TEST_F(ItPlayback, ADuplicateNoteCutsTheOldOne) {
  it::Instrument ins = Held(1);
  ins.duplicateCheck = 1;  // note
  ins.duplicateAction = 0;  // cut
  Play(Song({{0, At(0, it::Note(5, 0), 1)},
             {1, At(0, it::Note(5, 7), 1)},
             {2, At(0, it::Note(5, 0), 1)},
             {3, At(0, it::Note(5, 4), 1, it::kNoVolume, 'S', 0x73)},
             {4, At(0, it::Note(5, 5), 1)}},
            {ins}));
  NextRow();
  const int c5 = Channel(0).voice;
  NextRow();
  const int g5 = Channel(0).voice;
  NextRow();  // C-5 again: the first C-5 is cut, the G-5 plays on
  EXPECT_EQ(Background(c5).volume, 0);
  EXPECT_GT(Background(g5).volume, 0);
  RunTicks(2);
  EXPECT_EQ(Voice(c5).use == kVoiceFree || Voice(c5).use == kVoiceCurrent, true);
  NextRow();
  NextRow();  // the E-5 of row 3 was set to cut: it left nothing behind
  std::set<int> behind;
  for (int v : BackgroundOf(0)) behind.insert(Background(v).struckNote);
  EXPECT_EQ(behind.count(4 * 12 + 4), 0u);
  EXPECT_EQ(behind.count(4 * 12 + 7), 1u) << "the G-5 still sounds";
}

// More notes than the card has voices: once all 32 are taken the quietest
// background note gives up its voice, never a channel's current one.
TEST_F(ItPlayback, WhenTheVoicesRunOutTheQuietestBackgroundNoteIsTaken) {
  std::vector<std::pair<int, it::Cell>> cells = {{0, At(1, it::Note(5, 0), 1, 64)}};
  for (int row = 0; row < 32; ++row) {
    const uint8_t volume = row == 5 ? 10 : static_cast<uint8_t>(40 + row % 20);
    cells.push_back({row, At(0, it::Note(4, row % 12), 1, volume)});
  }
  Play(Song(cells, {Held(1)}));
  NextRow();
  const int other = Channel(1).voice;
  int quiet = -1;
  for (int row = 1; row <= 30; ++row) {
    NextRow();
    if (row == 6) quiet = BackgroundOf(0).back();  // row 5's note just went behind
  }
  ASSERT_GE(quiet, 0);
  EXPECT_EQ(Background(quiet).volume, 10);
  EXPECT_EQ(GetVoicesInUse(), 32);
  for (int v = 0; v < kCardVoices; ++v) EXPECT_NE(Voice(v).use, kVoiceFree) << v;

  NextRow();  // row 31: no free voice is left
  EXPECT_EQ(Channel(0).voice, quiet) << "the quietest background note gave up its voice";
  EXPECT_EQ(Channel(1).voice, other) << "the other channel keeps its own";
  EXPECT_EQ(GetVoicesInUse(), 32);
}

// A song of `channels` channels: a short one-shot sample (instrument 1)
// and a looped one (instrument 2).
it::Module WideSong(std::vector<std::pair<int, it::Cell>> cells) {
  it::Instrument shortNote = Instrument(0, 0, 1);
  it::Instrument held = Instrument(0, 0, 2);
  it::Module m = Song(std::move(cells), {shortNote, held});
  it::Sample blip = it::SquareSample(64);
  blip.loop = false;
  m.samples = {blip, it::SquareSample()};
  return m;
}

// Channels beyond the first 32 are read and played: their cells reach the
// engine, and their notes draw voices from the card's 32.
TEST_F(ItPlayback, ChannelsBeyondThirtyTwoDrawVoicesFromThePool) {
  std::vector<std::pair<int, it::Cell>> cells;
  for (int c = 0; c < 32; ++c) cells.push_back({0, At(c, it::Note(5, 0), 1)});  // end at once
  for (int c = 32; c < 40; ++c) cells.push_back({2, At(c, it::Note(5, 7), 2, 40)});
  for (int c = 0; c < 40; ++c) cells.push_back({4, At(c, it::Note(5, 4), 2, 50)});
  cells.push_back({6, At(40, it::Note(5, 2), 2)});
  Play(WideSong(cells));
  EXPECT_EQ(GetUsedChannels(), 41);
  EXPECT_EQ(player->ActiveVoices, 32);

  NextRow();
  for (int c = 32; c <= 40; ++c) EXPECT_EQ(Channel(c).voice, kNoVoice) << "channel " << c << " has no voice yet";
  NextRow();
  NextRow();  // row 2: the short notes are over; channels 32..39 take their voices
  std::set<int> taken;
  for (int c = 32; c < 40; ++c) {
    SCOPED_TRACE(c);
    ASSERT_NE(Channel(c).voice, kNoVoice);
    EXPECT_EQ(Voice(Channel(c).voice).use, kVoiceCurrent);
    EXPECT_EQ(Voice(Channel(c).voice).owner, c);
    EXPECT_EQ(Channel(c).rowVolume, 40);
    taken.insert(Channel(c).voice);
  }
  EXPECT_EQ(taken.size(), 8u) << "each channel a voice of its own";
  RunTicks(2);
  for (int c = 32; c < 40; ++c) EXPECT_GT(Channel(c).outputLevel, 0) << c;

  NextRow();
  NextRow();  // row 4: 40 held notes, 32 voices: the first to strike sound
  RunTicks(2);
  std::set<int> voices;
  int sounding = 0;
  for (int c = 0; c < 40; ++c) {
    if (Channel(c).voice == kNoVoice) continue;
    EXPECT_TRUE(voices.insert(Channel(c).voice).second) << "voice " << +Channel(c).voice << " shared";
    EXPECT_EQ(Voice(Channel(c).voice).owner, c);
    if (Channel(c).outputLevel > 0) ++sounding;
  }
  EXPECT_EQ(sounding, 32);
  for (int c = 32; c < 40; ++c) EXPECT_GT(Channel(c).outputLevel, 0) << "channel " << c << " keeps its sounding note";
  EXPECT_EQ(GetVoicesInUse(), 32);

  NextRow();
  NextRow();  // row 6: channel 41's note finds every voice sounding and stays silent
  EXPECT_EQ(Channel(40).rowNote, 0x42);
  EXPECT_EQ(Channel(40).voice, kNoVoice);
  EXPECT_EQ(GetVoicesInUse(), 32);
}

// The cells of the upper channels are packed after the lower ones' and read
// back in their places; the 32-channel row query leaves them out.
TEST_F(ItPlayback, UpperChannelsCellsAreReadBack) {
  std::vector<std::pair<int, it::Cell>> cells = {{1, At(0, it::Note(5, 0), 1)},
                                                 {1, At(31, it::Note(5, 1), 2)},
                                                 {1, At(32, it::Note(5, 2), 1, 20)},
                                                 {1, At(63, it::Note(5, 3), 2, it::kNoVolume, 'A', 3)}};
  for (int c = 0; c < 64; ++c) cells.push_back({8, At(c, it::kNoNote, 0, 64)});  // every channel in use
  Play(WideSong(cells));
  EXPECT_EQ(GetUsedChannels(), 64);
  PatternReader reader = StartPatternReader(0);
  uint8_t wide[64 * 5];
  ASSERT_EQ(ReadPatternCells(reader, wide, 64), 1);
  ASSERT_EQ(ReadPatternCells(reader, wide, 64), 1);
  const struct {
    int channel;
    uint8_t note, instrument, effect, parameter, volume;
  } expected[] = {{0, 0x40, 0, kNoEffect, 0, 0xFF},
                  {31, 0x41, 1, kNoEffect, 0, 0xFF},
                  {32, 0x42, 0, kNoEffect, 0, 20},
                  {63, 0x43, 1, kFxSetSpeed, 3, 0xFF}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.channel);
    const uint8_t* c = wide + e.channel * 5;
    EXPECT_EQ(c[0], e.note);
    EXPECT_EQ(c[1], e.instrument);
    EXPECT_EQ(c[2], e.effect);
    EXPECT_EQ(c[3], e.parameter);
    EXPECT_EQ(c[4], e.volume);
  }
  for (int ch = 1; ch < 63; ++ch) {
    if (ch == 31 || ch == 32) continue;
    EXPECT_EQ(wide[ch * 5], 0xFF) << ch;
  }
  uint8_t narrow[32 * 5];
  ASSERT_EQ(GetPatternRow(0, 1, narrow), 1);
  EXPECT_EQ(narrow[31 * 5], 0x41);
  EXPECT_EQ(narrow[1 * 5], 0xFF) << "no upper cell lands on a lower channel";

  RunToRow(1);
  EXPECT_EQ(Channel(32).rowVolume, 20);
  EXPECT_EQ(Channel(63).effect, kFxSetSpeed);
  EXPECT_EQ(GetSpeed(), 3) << "the upper channel's command counts";
}

// A note that fades out for good has its voice stopped once it is silent
// (the card's lowest volume still sounds faintly), in the background and on
// its channel; a note that is only at volume 0 keeps its voice running, at
// the card's own silence until it is given a volume again.
TEST_F(ItPlayback, VoicesOfNotesThatFadedOutAreStopped) {
  auto stopped = [](int v) {
    CardSelectVoice(static_cast<uint8_t>(v));
    return (CardRead8(kCardRegReadVoiceControl) & kCardVoiceStopped) != 0;
  };
  Play(Song({{0, At(0, it::Note(5, 0), 1)},
             {0, At(1, it::Note(5, 0), 1)},
             {1, At(0, it::Note(5, 2), 1)},
             {1, At(1, it::kNoNote, 0, 0)},
             {2, At(0, it::kNoteOff, 0)}},
            {Held(3, 1024)}));  // fade: the fade-out takes 32 ticks
  NextRow();
  const int first = Channel(0).voice;
  NextRow();  // the first note fades in the background; channel 1 is at volume 0
  ASSERT_EQ(BackgroundOf(0), std::vector<int>{first});
  RunTicks(40);
  EXPECT_EQ(Voice(first).use, kVoiceFree);
  EXPECT_TRUE(stopped(first)) << "the background note's voice";
  EXPECT_EQ(Channel(0).fadeoutLevel, 0) << "the channel's note, released on row 2, faded too";
  EXPECT_EQ(Channel(0).voiceHalted, 1);
  EXPECT_TRUE(stopped(Channel(0).voice));
  EXPECT_EQ(Channel(1).voiceHalted, 0);
  EXPECT_FALSE(stopped(Channel(1).voice)) << "a note at volume 0 may be given a volume again";
  EXPECT_EQ(machine->gus()->VoiceState(Channel(1).voice).volume, 0)
      << "a note held at volume 0 is the card's own silence, not its faint lowest volume";

  for (int i = 0; i < 64 && player->EngineState.currentRow != 0; ++i) NextRow();  // row 0 strikes them anew
  ASSERT_EQ(player->EngineState.currentRow, 0);
  RunTicks(1);  // past the voice update that starts it
  EXPECT_EQ(Channel(0).voiceHalted, 0);
  EXPECT_FALSE(stopped(Channel(0).voice)) << "a new note starts the voice again";
  RunTicks(1);
  EXPECT_GT(machine->gus()->VoiceState(Channel(1).voice).volume, 0x0400) << "the held note's volume comes back";
}

}  // namespace

// The voices in use are those that sound: a channel whose one-shot sample
// the card has played to its end keeps its level but no longer counts; a
// looped one does.
TEST_F(ItPlayback, AVoiceWhoseSampleEndedIsNotInUse) {
  it::Module m = Song({{0, At(0, it::Note(5, 0), 1)}, {0, At(1, it::Note(5, 0), 2)}}, {Instrument(0, 0, 1), Instrument(0, 0, 2)});
  m.samples[0].loop = false;
  m.samples[0].data.resize(1000);  // about an eighth of a second at C-5
  m.samples.push_back(it::SquareSample());
  Play(m);
  NextRow();
  RunTicks(1);
  EXPECT_EQ(GetVoicesInUse(), 2);
  RunTicks(20);
  EXPECT_GT(Channel(0).outputLevel, 0) << "the channel keeps its level";
  EXPECT_EQ(GetVoicesInUse(), 1) << "only the looped sample sounds";
}

// Rules of the S3M tracker that the effects alone do not show: the sample
// offset a note without an instrument number starts at, the pitch range and
// precision of the exact mode, and the order of its arpeggio's and
// vibrato's steps (with MOD's beside them).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "player/player.h"
#include "player/state.h"
#include "tests/support/playback_fixture.h"
#include "tools/mod/mod_writer.h"

namespace {

using playertest::At;
using playertest::Fx;
using playertest::MakePattern;
using playertest::MakeSong;
using playertest::PlaybackTest;

constexpr uint8_t C4 = s3m::Note(4, 0);

// The offset stays with the channel: a note without an instrument number
// starts where the last offset started a note; a row naming an instrument
// forgets it.
TEST_F(PlaybackTest, ANoteWithoutAnInstrumentStartsAtTheLastSampleOffset) {
  s3m::Module m = MakeSong({MakePattern({{0, {At(0, C4, 1, 'O', 0x08)}},
                                         {1, {At(0, C4, 0)}},
                                         {2, {At(0, C4, 1)}},
                                         {3, {At(0, C4, 0)}},
                                         {4, {At(0, C4, 0, 'O', 0x04)}},
                                         {5, {At(0, C4, 0)}}})},
                           {0});
  m.instruments[0] = playertest::SquareSample(0x1000);
  Play(m);
  std::vector<int> offsets;
  for (int r = 0; r < 6; ++r) {
    NextRow();
    offsets.push_back(player->Channels[0].startOffset);
  }
  EXPECT_EQ(offsets, (std::vector<int>{0x800, 0x800, 0, 0, 0x400, 0x400}));
}

// An offset at or past the sample's end: a sample without a loop is not
// played; a looped one plays its loop.
TEST_F(PlaybackTest, AnOffsetPastTheEndStopsASampleOrEntersItsLoop) {
  s3m::Module m = MakeSong({MakePattern({{0, {At(0, C4, 1, 'O', 0x30), At(1, C4, 2, 'O', 0x30)}}})}, {0});
  s3m::Instrument plain = playertest::SquareSample(0x2000);
  plain.loop = false;
  s3m::Instrument looped = playertest::SquareSample(0x2000);
  looped.loopStart = 0x1000;
  m.instruments = {plain, looped};
  Play(m);
  NextRow();
  EXPECT_EQ(player->Channels[0].voiceRequest, kVoiceStop);
  EXPECT_EQ(player->Channels[1].voiceRequest, kVoiceStart);
  EXPECT_EQ(player->Channels[1].startOffset, 0x1000);
}

class ExactPitchTest : public PlaybackTest {
 protected:
  void PlayExact(const s3m::Module& m) {
    testing_support::RigOptions options;
    options.files["TEST.S3M"] = s3m::Write(m);
    Boot(options);
    SetExactMode(1);
    ASSERT_EQ(LoadFile("TEST.S3M"), kLoadOk);
    Start();
  }
};

// In the exact mode notes and slides stay inside the tracker's range: the
// top note is held at period 64, and a slide up from there silences the
// note; a slide down stops at the lowest pitch.
TEST_F(ExactPitchTest, NotesAndSlidesStopAtTheTrackersPitchLimits) {
  std::vector<playertest::RowCells> rows = {{0, {At(0, s3m::Note(6, 0), 1, 'F', 0x20), At(1, s3m::Note(9, 0), 1),
                                                 At(2, s3m::Note(0, 0), 1, 'E', 0xDF)}}};
  for (int r = 1; r < 64; ++r) rows.push_back({r, {Fx(0, 'F', 0x20), Fx(2, 'E', 0xDF)}});
  PlayExact(MakeSong({MakePattern(rows)}, {0}));
  NextRow();
  EXPECT_EQ(player->Channels[1].period, 64u) << "C-9 lies above the highest pitch";
  std::vector<int> periods = {static_cast<int>(player->Channels[0].period)};
  std::vector<int> stops = {player->Channels[0].voiceRequest == kVoiceStop};
  for (int t = 0; t < 5; ++t) {
    ASSERT_TRUE(NextTick());
    periods.push_back(static_cast<int>(player->Channels[0].period));
    stops.push_back(player->Channels[0].voiceRequest == kVoiceStop);
  }
  // C-6 is 428; F20 takes 128 a tick.
  EXPECT_EQ(periods, (std::vector<int>{428, 300, 172, 64, 64, 64}));
  EXPECT_EQ(stops, (std::vector<int>{0, 0, 0, 0, 1, 1}));
  RunTicks(60 * 6);
  EXPECT_EQ(player->Channels[2].period, 0x7FFFu);
}

// The pitch a channel sends, in 1/256 frequency register units.
double SentPitch(const ChannelState& ch) { return ch.frequency * 256.0 + ch.frequencyFine; }
// The pitch of a sample of `rate` Hz played `semitones` from its C-4.
double ExactPitch(double rate, double semitones) {
  return player->FreqNumerator * 256.0 * rate * std::exp2(semitones / 12.0) / (8363.0 * 1712.0);
}

// Notes of samples at rates other than 8363 Hz sound at the sample's own rate
// in the exact mode, though a period unit there is a tenth of a semitone or
// more: on the row tick, after a tone portamento reaches its note, and in an
// arpeggio's steps (within the period table's own rounding).
TEST_F(ExactPitchTest, NotesOfAnyRateSoundAtTheirExactPitch) {
  std::vector<playertest::RowCells> rows = {
      {0, {At(0, C4, 1), At(1, s3m::Note(5, 0), 1), At(2, s3m::Note(5, 7), 2), At(3, C4, 2)}},
      {1, {At(3, s3m::Note(4, 4), 0, 'G', 0xFF)}},
      {2, {Fx(0, 'J', 0x47)}}};
  s3m::Module m = MakeSong({MakePattern(rows)}, {0});
  m.instruments = {playertest::SquareSample(2000, 64, 19850), playertest::SquareSample(2000, 64, 31000)};
  PlayExact(m);
  NextRow();
  const struct {
    int channel;
    double rate, semitones;
  } notes[] = {{0, 19850, 0}, {1, 19850, 12}, {2, 31000, 19}, {3, 31000, 0}};
  for (const auto& n : notes) {
    EXPECT_NEAR(SentPitch(player->Channels[n.channel]) / ExactPitch(n.rate, n.semitones), 1.0, 7e-4)
        << "channel " << n.channel;
  }
  NextRow();
  RunTicks(5);
  EXPECT_NEAR(SentPitch(player->Channels[3]) / ExactPitch(31000, 4), 1.0, 7e-4) << "tone portamento's end";
  NextRow();
  const ChannelState& arp = player->Channels[0];
  EXPECT_NEAR((arp.arpFrequency[1] * 256.0 + arp.arpFine[1]) / ExactPitch(19850, 7), 1.0, 7e-4);
  EXPECT_NEAR((arp.arpFrequency[2] * 256.0 + arp.arpFine[2]) / ExactPitch(19850, 4), 1.0, 7e-4);
}

// What the channel sounds now, in 1/256 frequency register units, as the
// voice update takes it: the vibrato's, the arpeggio step's or its own.
double Sounding(const ChannelState& ch) {
  if (ch.vibratoMode != 0) return ch.vibratoFrequency * 256.0 + ch.vibratoFine;
  if (ch.arpOn != 0) {
    const int phase = ch.arpPhase < 3 ? ch.arpPhase : 0;
    return ch.arpFrequency[phase] * 256.0 + ch.arpFine[phase];
  }
  return SentPitch(ch);
}

// Channel 0's sounding pitch on the first `ticks` ticks, in semitones from
// the first tick's.
class StepOrderTest : public ExactPitchTest {
 protected:
  std::vector<double> Steps(int ticks) {
    std::vector<double> out;
    NextRow();
    const double base = Sounding(player->Channels[0]);
    out.push_back(0);
    for (int t = 1; t < ticks; ++t) {
      EXPECT_TRUE(NextTick());
      out.push_back(std::round(1200.0 * std::log2(Sounding(player->Channels[0]) / base)) / 100.0);
    }
    return out;
  }
  void PlayMod(const mod::Module& m, bool exact) {
    testing_support::RigOptions options;
    options.files["TEST.MOD"] = mod::Write(m);
    Boot(options);
    SetExactMode(exact ? 1 : 0);
    ASSERT_EQ(LoadFile("TEST.MOD"), kLoadOk);
    Start();
  }
};

// An arpeggio plays its high nibble's note first, as the tracker does; the
// original player, and so the as-built mode, took the low nibble first.
TEST_F(StepOrderTest, AnArpeggioPlaysItsHighNibbleFirstAsTheTrackerDoes) {
  std::vector<playertest::RowCells> rows = {{0, {At(0, C4, 1, 'J', 0x47)}}, {1, {Fx(0, 'J', 0x47)}}};
  const s3m::Module m = MakeSong({MakePattern(rows)}, {0});
  auto semitones = [](std::vector<double> steps) {
    for (double& x : steps) x = std::round(x);
    return steps;
  };
  PlayExact(m);
  EXPECT_EQ(semitones(Steps(4)), (std::vector<double>{0, 4, 7, 0}));
  Clear();
  Play(m);
  EXPECT_EQ(semitones(Steps(4)), (std::vector<double>{0, 7, 4, 0}));
}

// The tracker's vibrato takes the wave at its place and then moves it on:
// the tick after the note still plays the note's pitch. S3M's sounds at its
// place on the next row tick without moving, so the tick after it plays the
// same pitch; MOD's plays the unmodulated pitch there. The as-built mode
// moves the wave before each step and plays the unmodulated pitch on every
// row tick.
TEST_F(StepOrderTest, VibratoStepsFromTheWavesPlaceAndS3mHoldsItOnTheRowTick) {
  std::vector<playertest::RowCells> rows = {{0, {At(0, s3m::Note(5, 0), 1, 'H', 0x4F)}}, {1, {Fx(0, 'H', 0x4F)}}};
  const s3m::Module m = MakeSong({MakePattern(rows)}, {0});
  PlayExact(m);
  std::vector<double> exact = Steps(8);
  EXPECT_EQ(exact[1], 0) << "the first tick sounds the note";
  EXPECT_LT(exact[2], 0);
  EXPECT_LT(exact[6], 0) << "the row tick keeps the vibrato";
  EXPECT_NE(exact[6], exact[5]);
  EXPECT_EQ(exact[7], exact[6]) << "the row tick does not move the wave";
  Clear();
  Play(m);
  std::vector<double> asBuilt = Steps(8);
  EXPECT_LT(asBuilt[1], 0);
  EXPECT_EQ(asBuilt[6], 0);

  mod::Module tune;
  tune.orders = {0};
  mod::Sample s;
  s.data.assign(1000, 20);
  for (size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<int8_t>((i / 8) % 2 ? 60 : -60);
  s.loopLength = 1000;
  tune.samples = {s};
  mod::Pattern p;
  p.rows.resize(64);
  p.rows[0] = {mod::Cell{0, mod::Period(2, 0), 1, 0x4, 0x4F}};
  p.rows[1] = {mod::Cell{0, 0, 0, 0x4, 0x4F}};
  tune.patterns = {p};
  Clear();
  PlayMod(tune, true);
  std::vector<double> modExact = Steps(8);
  EXPECT_EQ(modExact[1], 0);
  EXPECT_LT(modExact[2], 0);
  EXPECT_EQ(modExact[6], 0) << "MOD's row tick plays the note's own pitch";
  EXPECT_LT(modExact[7], 0);
}

// The tremolo steps in the same order: the tick after the note keeps the
// note's volume; S3M's row tick sounds at the wave's place without moving it.
TEST_F(StepOrderTest, TremoloStepsFromTheWavesPlaceAndS3mHoldsItOnTheRowTick) {
  std::vector<playertest::RowCells> rows = {{0, {At(0, C4, 1, 'R', 0x48, 32)}}, {1, {Fx(0, 'R', 0x48)}}};
  PlayExact(MakeSong({MakePattern(rows)}, {0}));
  std::vector<int> volumes;
  NextRow();
  volumes.push_back(player->Channels[0].volume);
  for (int t = 1; t < 8; ++t) {
    ASSERT_TRUE(NextTick());
    volumes.push_back(player->Channels[0].volume);
  }
  EXPECT_EQ(volumes[1], 32) << "the first tick keeps the note's volume";
  EXPECT_GT(volumes[2], 32);
  EXPECT_NE(volumes[6], volumes[5]);
  EXPECT_EQ(volumes[7], volumes[6]) << "the row tick does not move the wave";
}

}  // namespace

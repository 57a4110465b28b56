// What the card plays: a sustained note's pitch, with 8 and 16 used channels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "machine/machine.h"
#include "platform/platform.h"
#include "player/device/card.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/engine/engine_fixture.h"

namespace {

using enginetest::EngineTest;
using enginetest::OnePatternSong;

class Sound : public EngineTest {
 protected:
  // Plays a song holding C-4 of a looped square wave (32 samples a cycle)
  // on channel 0, with `channels` used channels, and returns the tone's
  // frequency measured from the output's zero crossings.
  double PlayedPitch(int channels) {
    Boot();
    if (!ProbeCard(0x220)) return -1;
    s3m::Cell note;
    note.channel = 0;
    note.note = s3m::Note(4, 0);
    note.instrument = 1;
    s3m::Cell quiet;  // makes the channel count, sounds nothing
    quiet.channel = channels - 1;
    quiet.note = s3m::Note(4, 0);
    quiet.instrument = 1;
    quiet.volume = 0;
    s3m::Module m = OnePatternSong(channels, {{note, quiet}});
    m.patterns[0].rows.resize(64);
    EXPECT_EQ(Load(m), kLoadOk);
    EXPECT_EQ(GetUsedChannels(), channels);
    std::vector<int16_t> left;
    machine->gus()->SetAudioSink([&](const int16_t* stereo, size_t frames) {
      for (size_t i = 0; i < frames; ++i) left.push_back(stereo[2 * i]);
    });
    StartPlayback(0xFF, 0x24, 0);
    machine->Spend(1'500'000'000);
    machine->gus()->FlushAudio();
    StopPlayback();
    machine->gus()->SetAudioSink(nullptr);
    // Count sign changes over one second, from 0.3 s on.
    const size_t from = vpc::Gus::kOutputRate * 3 / 10;
    const size_t to = from + vpc::Gus::kOutputRate;
    if (left.size() < to) return 0;
    int crossings = 0;
    int previous = 0;
    for (size_t i = from; i < to; ++i) {
      const int sign = left[i] > 0 ? 1 : (left[i] < 0 ? -1 : 0);
      if (sign != 0 && previous != 0 && sign != previous) ++crossings;
      if (sign != 0) previous = sign;
    }
    return crossings / 2.0;
  }
};

TEST_F(Sound, SustainedNoteHasTheSamplePitchWith8Or16Channels) {
  const double eight = PlayedPitch(8);
  if (eight < 0) GTEST_SKIP() << "the card does not answer yet";
  TearDown();
  const double sixteen = PlayedPitch(16);
  // C-4 plays the sample at about 8363 Hz: a 32-sample cycle is 261 Hz.
  // The card steps by (F >> 1) / 512 samples at its voice rate, and the
  // truncated frequency values lower the tone by up to 2.5 %.
  const double nominal = 8363.0 / 32.0;
  EXPECT_NEAR(eight / nominal, 0.985, 0.015) << eight;
  EXPECT_NEAR(sixteen / nominal, 0.985, 0.015) << sixteen;
  // 14 voices at 44100 Hz: F = 327680 / 1712 = 191; 16 at 38587 Hz: F = 218.
  EXPECT_NEAR(eight, (191 >> 1) / 512.0 * 44100.0 / 32.0, 1.0);
  EXPECT_NEAR(sixteen, (218 >> 1) / 512.0 * (1e6 / (1.619695497 * 16)) / 32.0, 1.0);
  EXPECT_NEAR(sixteen / eight, 1.0, 0.01) << eight << " " << sixteen;
}

}  // namespace

namespace {

// The intro's own song, when it has been built: plays on the card's timer
// without a hitch and sounds.
TEST_F(Sound, TheIntroSongPlaysOnTheCardTimer) {
  std::FILE* f = std::fopen(HX_SOURCE_DIR "/assets/plim.s3m", "rb");
  if (f == nullptr) GTEST_SKIP() << "no song file";
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);

  testing_support::RigOptions options;
  options.files["PLIM.S3M"] = bytes;
  Boot(options);
  if (!ProbeCard(0x220)) GTEST_SKIP() << "the card does not answer yet";
  SetCardIrq(11);
  ASSERT_EQ(LoadFile("PLIM.S3M"), kLoadOk);
  double energy = 0;
  size_t frames = 0;
  machine->gus()->SetAudioSink([&](const int16_t* stereo, size_t n) {
    for (size_t i = 0; i < 2 * n; ++i) energy += static_cast<double>(stereo[i]) * stereo[i];
    frames += n;
  });
  StartPlayback(0xFF, 0x24, 1);
  ASSERT_EQ(player->CardConfig.cardTimer, 1);
  machine->Spend(10'000'000'000ull);
  machine->gus()->FlushAudio();
  EXPECT_NEAR(static_cast<double>(GetSyncCounter()), 12500.0, 3.0);
  EXPECT_GT(GetCurrentOrder() + GetCurrentRow(), 0);
  StopPlayback();
  machine->gus()->SetAudioSink(nullptr);
  ASSERT_GT(frames, 0u);
  EXPECT_GT(std::sqrt(energy / (2.0 * frames)), 100.0);  // well above silence
}

}  // namespace

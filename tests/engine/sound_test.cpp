// What the card plays: a sustained note's pitch, with 8 and 16 used channels.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "machine/machine.h"
#include "platform/platform.h"
#include "player/device/card.h"
#include "player/player.h"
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
  // C-4 plays the sample at about 8363 Hz: a 32-sample cycle is 261 Hz;
  // the truncated frequency value (191 of 191.4) lowers it a little.
  const double expected = 8363.0 / 32.0;
  EXPECT_NEAR(eight / expected, 1.0, 0.025) << eight;
  EXPECT_NEAR(sixteen / expected, 1.0, 0.025) << sixteen;
  EXPECT_NEAR(sixteen / eight, 1.0, 0.01) << eight << " " << sixteen;
}

}  // namespace

// What a listener hears at a note's edges and at a loop's seam, end to end:
// the file's sample through the loader's upload and loop-end fix-up, the
// engine's voice update and the card's voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "machine/machine.h"
#include "player/device/card.h"
#include "player/player.h"
#include "tests/engine/engine_fixture.h"

namespace {

using enginetest::EngineTest;

class NoteEdges : public EngineTest {
 protected:
  // Plays the song on the PC timer for `seconds` and returns the left output.
  std::vector<int16_t> Play(const s3m::Module& song, double seconds) {
    EXPECT_EQ(Load(song), kLoadOk);
    std::vector<int16_t> left;
    machine->gus()->SetAudioSink([&](const int16_t* stereo, size_t frames) {
      for (size_t i = 0; i < frames; ++i) left.push_back(stereo[2 * i]);
    });
    StartPlayback(0xFF, 0x24, 0);
    machine->Spend(static_cast<vpc::Nanos>(seconds * 1e9));
    machine->gus()->FlushAudio();
    StopPlayback();
    machine->gus()->SetAudioSink(nullptr);
    return left;
  }

  static s3m::Module Song(const s3m::Instrument& sample, int secondNoteRow) {
    s3m::Module m(1);
    m.name = "edges";
    m.orders = {0};
    m.initialSpeed = 6;
    m.initialTempo = 125;
    m.instruments.push_back(sample);
    s3m::Pattern p;
    p.rows.resize(64);
    s3m::Cell note;
    note.channel = 0;
    note.note = s3m::Note(4, 0);
    note.instrument = 1;
    p.rows[0] = {note};
    if (secondNoteRow > 0) p.rows[static_cast<size_t>(secondNoteRow)] = {note};
    m.patterns.push_back(p);
    return m;
  }
};

// A constant sample makes the output the voice's volume itself.
TEST_F(NoteEdges, ANoteRampsUpAndTheNextRestartRampsDownFirst) {
  Boot();
  if (!ProbeCard(0x220)) GTEST_SKIP() << "the card does not answer";
  s3m::Instrument dc;
  dc.data.assign(2048, 0xC0);  // +64 once signed
  dc.loop = true;
  dc.loopStart = 0;
  dc.loopEnd = 2048;
  const std::vector<int16_t> out = Play(Song(dc, 4), 1.0);
  ASSERT_GT(out.size(), 44100u * 9 / 10);

  // The first note: from silence up to its level over milliseconds, not at once.
  const size_t onset =
      static_cast<size_t>(std::find_if(out.begin(), out.end(), [](int16_t v) { return v != 0; }) - out.begin());
  ASSERT_LT(onset, out.size());
  const int steady = out[onset + 441];  // 10 ms in
  ASSERT_GT(steady, 1000);
  EXPECT_LT(out[onset], steady / 4);
  size_t reached = onset;
  while (reached < out.size() && out[reached] < steady * 95 / 100) ++reached;
  EXPECT_GE(reached - onset, 44u) << "the level jumped up within a millisecond";
  for (size_t i = onset; i < reached; ++i) EXPECT_GE(out[i + 1], out[i] - 1) << i;  // rising only

  // The second note, four rows (24 ticks, 480 ms) on: the level falls over
  // the interrupt before the restart, then climbs again.
  size_t dip = onset + 441;
  while (dip < out.size() && out[dip] > steady / 2) ++dip;
  ASSERT_LT(dip, out.size()) << "no ramp-down before the restart";
  EXPECT_NEAR(static_cast<double>(dip - onset) / 44100.0, 0.48, 0.01);
  // The fall is a ramp down the card's logarithmic scale, over the one
  // interrupt left before the restart: falling sample by sample, not at once.
  size_t fallStart = dip;
  while (fallStart > onset && out[fallStart - 1] > out[fallStart]) --fallStart;
  size_t bottom = dip;
  while (bottom + 1 < out.size() && out[bottom + 1] < out[bottom]) ++bottom;
  EXPECT_GE(bottom - fallStart, 20u) << "the level dropped at once: a click";
  EXPECT_LT(out[bottom], steady / 8);
  size_t after = bottom;
  while (after < out.size() && out[after] < steady * 95 / 100) ++after;
  ASSERT_LT(after, out.size()) << "the restarted note never came back up";
  EXPECT_GE(after - bottom, 20u);
}

// A cosine looped over its whole length: the seam sounds like any other
// point of the wave when the byte after the loop end holds the loop start.
TEST_F(NoteEdges, ALoopedSamplePassesItsLoopPointWithoutAClick) {
  Boot();
  if (!ProbeCard(0x220)) GTEST_SKIP() << "the card does not answer";
  s3m::Instrument wave;
  constexpr int kCycle = 64;
  for (int i = 0; i < kCycle * 32; ++i) {
    wave.data.push_back(static_cast<uint8_t>(128 + std::lround(100 * std::cos(2 * M_PI * i / kCycle))));
  }
  wave.loop = true;
  wave.loopStart = kCycle;  // the loop starts one cycle in
  wave.loopEnd = kCycle * 32;
  const std::vector<int16_t> out = Play(Song(wave, 0), 1.0);
  ASSERT_GT(out.size(), 44100u * 9 / 10);
  // From 0.3 s on the note is steady (its level settled) and passes the seam
  // twice, at about 0.49 and 0.73 s. The biggest step between output samples
  // is what the wave's own slope gives; a seam into a wrong byte would pull
  // the output towards it by thousands in one sample.
  int peak = 0;
  int biggestStep = 0;
  int crossings = 0;
  const size_t from = 44100 * 3 / 10, to = 44100 * 95 / 100;
  for (size_t i = from; i + 1 < to; ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(out[i])));
    biggestStep = std::max(biggestStep, std::abs(out[i + 1] - out[i]));
    if ((out[i] < 0) != (out[i + 1] < 0)) ++crossings;
  }
  ASSERT_GT(peak, 1000);
  ASSERT_GT(crossings, 10);
  const double cycle = 2.0 * static_cast<double>(to - from) / crossings;  // output samples
  const double slope = 2 * M_PI / cycle * peak;                           // the cosine's steepest step
  EXPECT_LT(biggestStep, 2 * slope) << "peak " << peak << ", cycle " << cycle;
}

}  // namespace

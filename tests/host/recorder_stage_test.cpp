// The sound file writer's stage: frames handed over before it go through
// the stage the recorder was given, in order and with its state carried
// from run to run, and only the frames to be kept reach the file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/common/sound_file.h"
#include "tests/host/scratch_dir.h"
#include "tests/host/sound_read.h"

namespace {

TEST(RecorderStage, FramesGoThroughTheStageGivenAndOnlyThoseKeptAreWritten) {
  hosttest::ScratchDir scratch("recorder-stage");
  const std::string path = (scratch.path / "staged.wav").string();
  hx::WavRecorder wav;
  std::string error;
  ASSERT_TRUE(wav.Open(path, error)) << error;
  // A stage that numbers the frames it has seen (its state), and marks the
  // frames of a restart and those without the low-pass.
  std::vector<hx::StageNote> notes;
  wav.SetStage([seen = 0, &notes](int16_t* stereo, size_t frames, hx::StageNote note) mutable {
    notes.push_back(note);
    for (size_t i = 0; i < frames; ++i) {
      stereo[2 * i] = static_cast<int16_t>(seen++);
      stereo[2 * i + 1] = static_cast<int16_t>((note.restart ? 1000 : 0) + (note.lowPass ? 0 : 2000));
    }
  });
  const std::vector<int16_t> frames(2 * 100, 7);
  // 100 written, 100 passed over, 50 of 100 from the 30th on, then a restart
  // without the low-pass, written whole.
  ASSERT_TRUE(wav.WriteBeforeStage(frames.data(), 100, hx::StageNote{}, 0, 100));
  ASSERT_TRUE(wav.WriteBeforeStage(frames.data(), 100, hx::StageNote{}, 100, 0));
  ASSERT_TRUE(wav.WriteBeforeStage(frames.data(), 100, hx::StageNote{}, 30, 50));
  ASSERT_TRUE(wav.WriteBeforeStage(frames.data(), 100, hx::StageNote{true, false}, 0, 100));
  ASSERT_TRUE(wav.Finish(error)) << error;
  EXPECT_EQ(wav.Frames(), 250u);

  std::vector<int16_t> expected;
  auto expect = [&](int first, int count, int right) {
    for (int i = 0; i < count; ++i) {
      expected.push_back(static_cast<int16_t>(first + i));
      expected.push_back(static_cast<int16_t>(right));
    }
  };
  expect(0, 100, 0);
  expect(230, 50, 0);
  expect(300, 100, 3000);
  EXPECT_EQ(hosttest::ReadSoundSamples(path), expected);
  ASSERT_FALSE(notes.empty());
  EXPECT_TRUE(notes.back().restart);
  EXPECT_FALSE(notes.back().lowPass);
}

}  // namespace

// What halvex-play plays is what it renders: the audio device (SDL's disk
// driver, which writes what the device is given) gets the render's frames,
// from the start and after a move to --start.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/common/audio_output.h"
#include "host/common/sound_file.h"
#include "machine/gus.h"
#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tests/host/sound_read.h"
#include "tests/host/terminal_run.h"
#include "tools/s3m/s3m_writer.h"

namespace {

namespace fs = std::filesystem;
using hosttest::CardAnswers;
using hosttest::ScratchDir;

constexpr size_t kRate = 44100;

// The program's parts that know the card's rate without the machine know it
// alike, and the recorder's stage notes start as the card's do.
static_assert(hx::AudioOutput::kRate == vpc::Gus::kOutputRate);
static_assert(hx::kCardRate == vpc::Gus::kOutputRate);
static_assert(hx::StageNote{}.restart == vpc::Gus::StageNote{}.restart);
static_assert(hx::StageNote{}.lowPass == vpc::Gus::StageNote{}.lowPass);

// Two channels: a held square from the start, and a note on every eighth
// row, so that every part of the song sounds and differs from the rest.
s3m::Module HeldSong() {
  s3m::Module m(2);
  m.name = "held";
  m.orders = {0, 0};
  m.instruments.push_back(hosttest::LoopedSquare());
  s3m::Pattern p;
  p.rows.resize(64);
  s3m::Cell held;
  held.channel = 0;
  held.note = s3m::Note(4, 0);
  held.instrument = 1;
  p.rows[0].push_back(held);
  for (int row = 0; row < 64; row += 8) {
    s3m::Cell c;
    c.channel = 1;
    c.note = s3m::Note(5, row / 8);
    c.instrument = 1;
    p.rows[static_cast<size_t>(row)].push_back(c);
  }
  m.patterns.push_back(p);
  return m;
}

// Runs halvex-play without a terminal, the device's sound into `raw`. The
// device takes its buffers at half the real rate, so that a slow build never
// falls behind it (a late buffer would be played as silence).
int PlayInto(const fs::path& raw, const std::string& args) {
  const std::string program = std::string(HX_BINARY_DIR) + "/host/halvex-play";
  const std::string command = "SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=46 SDL_DISKAUDIOFILE='" + raw.string() + "' '" + program + "' -q " +
                              args + " </dev/null >/dev/null 2>&1";
  return std::system(command.c_str());
}

std::vector<int16_t> ReadRaw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return samples;
}

// The frame of the first sample that is not silent; the size when none is.
size_t FirstSound(const std::vector<int16_t>& s) {
  const auto at = std::find_if(s.begin(), s.end(), [](int16_t v) { return v != 0; });
  return static_cast<size_t>(at - s.begin()) / 2;
}

bool Silent(const std::vector<int16_t>& s, size_t fromFrame, size_t toFrame) {
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(2 * fromFrame),
                     s.begin() + static_cast<std::ptrdiff_t>(2 * toFrame), [](int16_t v) { return v == 0; });
}

TEST(PlaySound, TheDeviceGetsTheRendersFrames) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("play-sound");
  const fs::path song = scratch.path / "song.s3m";
  hosttest::WriteFile(song, s3m::Write(HeldSong()));
  const std::string quoted = "'" + song.string() + "'";
  ASSERT_EQ(hosttest::Play({"--render", (scratch.path / "all.wav").string(), "--seconds", "4", song.string()}).code, 0);
  const std::vector<int16_t> render = hosttest::ReadSoundSamples(scratch.path / "all.wav");
  ASSERT_EQ(render.size(), 2 * 4 * kRate);

  for (const bool display : {false, true}) {
    // On a terminal the display asks the library for the place, the levels,
    // the voices and the pattern all the while: the sound stays the same.
    SCOPED_TRACE(display ? "from the start, with the display" : "from the start");
    const fs::path raw = scratch.path / (display ? "shown.raw" : "start.raw");
    if (display) {
      hosttest::TerminalRun t({"--seconds", "1.5", song.string()}, 100, 30, raw.string());
      ASSERT_TRUE(t.WaitFor(" / 0:01")) << t.screen();
      ASSERT_EQ(t.Wait(), 0);
    } else {
      ASSERT_EQ(PlayInto(raw, "--seconds 1.5 " + quoted), 0);
    }
    const std::vector<int16_t> played = ReadRaw(raw);
    const size_t frames = kRate * 3 / 2;
    // The device may play silence before the sound comes and after it ends.
    const size_t sound = FirstSound(render);
    ASSERT_LT(sound, frames);
    const size_t heard = FirstSound(played);
    ASSERT_GE(heard, sound);
    const size_t lead = heard - sound;
    ASSERT_GE(played.size() / 2, lead + frames);
    EXPECT_TRUE(std::equal(render.begin(), render.begin() + 2 * frames,
                           played.begin() + static_cast<std::ptrdiff_t>(2 * lead)))
        << "the played frames are the render's";
    EXPECT_TRUE(Silent(played, lead + frames, played.size() / 2)) << "nothing after --seconds";
  }
  {
    SCOPED_TRACE("after --start");
    ASSERT_EQ(PlayInto(scratch.path / "later.raw", "--start 2 --seconds 1 " + quoted), 0);
    const std::vector<int16_t> played = ReadRaw(scratch.path / "later.raw");
    const size_t heard = FirstSound(played);
    ASSERT_LT(heard + kRate / 2, played.size() / 2);
    // Half a second of it is the render's from within a step of 2 s on.
    const auto block = played.begin() + static_cast<std::ptrdiff_t>(2 * heard);
    const auto found = std::search(render.begin() + 2 * 2 * kRate, render.end(), block, block + kRate);
    ASSERT_NE(found, render.end()) << "the played frames are the render's";
    const double from = static_cast<double>(found - render.begin()) / 2 / kRate;
    EXPECT_GE(from, 2.0);
    EXPECT_LT(from, 2.025);
  }
}

}  // namespace

// halvex-play --render pinned by checksum: the sound of a few songs, sample
// for sample. Work on the card's speed must leave these sums alone; a change
// that means to alter the sound updates them and says why.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/play/play.h"
#include "machine/machine.h"
#include "player/player.h"
#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tools/s3m/s3m_writer.h"

namespace {

namespace fs = std::filesystem;

using hosttest::ScratchDir;
using hosttest::CardAnswers;

// A busy little song for `channels` channels: looped and one-shot samples,
// restruck notes (ramps down and up), slides, vibrato, portamento, volume
// changes and a sample that ends inside a row.
s3m::Module BusySong(int channels) {
  s3m::Module m(channels);
  m.name = "pinned";
  m.orders = {0, 1};
  m.initialSpeed = 4;
  s3m::Instrument saw;
  saw.data.resize(700);
  for (size_t i = 0; i < saw.data.size(); ++i) saw.data[i] = static_cast<uint8_t>(i * 5);
  saw.loop = true;
  saw.loopStart = 100;
  saw.loopEnd = 700;
  s3m::Instrument pluck;
  pluck.data.resize(3000);
  for (size_t i = 0; i < pluck.data.size(); ++i)
    pluck.data[i] = static_cast<uint8_t>(128 + ((i * 37) % 200 - 100) * static_cast<int>(3000 - i) / 3000);
  pluck.volume = 48;
  s3m::Instrument tiny;  // a loop shorter than most steps
  tiny.data = {0x20, 0xE0, 0x60};
  tiny.loop = true;
  tiny.loopStart = 1;
  tiny.loopEnd = 3;
  tiny.c2Rate = 16000;
  m.instruments = {saw, pluck, tiny};
  const uint8_t commands[] = {0, s3m::Cmd('D'), s3m::Cmd('H'), s3m::Cmd('E'), s3m::Cmd('F'), s3m::Cmd('G'),
                              0, s3m::Cmd('K')};
  const uint8_t infos[] = {0, 0x0F, 0x46, 0x08, 0x06, 0x20, 0, 0x03};
  for (int p = 0; p < 2; ++p) {
    s3m::Pattern pattern;
    pattern.rows.resize(64);
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < channels; ++c) {
        if ((row + c * 3 + p) % (2 + c % 5) != 0) continue;
        s3m::Cell cell;
        cell.channel = c;
        cell.note = s3m::Note(2 + (row + c) % 5, (row * 7 + c * 5 + p) % 12);
        cell.instrument = static_cast<uint8_t>(1 + (row + c) % 3);
        if ((row + c) % 4 == 0) cell.volume = static_cast<uint8_t>((row * 3 + c) % 65);
        cell.command = commands[(row + c) % 8];
        cell.info = infos[(row + c) % 8];
        pattern.rows[row].push_back(cell);
      }
    }
    m.patterns.push_back(pattern);
  }
  return m;
}

// FNV-1a over the rendered samples, and their count.
struct RenderSum {
  uint64_t frames = 0;
  uint64_t hash = 0xcbf29ce484222325ull;
  int peak = 0;
};

RenderSum SumOf(const fs::path& wav) {
  RenderSum sum;
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  if (!f) return sum;
  std::vector<short> block(8192 * 2);
  for (;;) {
    sf_count_t n = sf_readf_short(f, block.data(), 8192);
    if (n <= 0) break;
    for (sf_count_t i = 0; i < n * 2; ++i) {
      sum.peak = std::max(sum.peak, std::abs(static_cast<int>(block[i])));
      auto s = static_cast<uint16_t>(block[i]);
      for (int b = 0; b < 2; ++b) {
        sum.hash ^= (s >> (8 * b)) & 0xFF;
        sum.hash *= 0x100000001b3ull;
      }
    }
    sum.frames += static_cast<uint64_t>(n);
  }
  sf_close(f);
  return sum;
}

RenderSum Render(const fs::path& song, const std::vector<std::string>& options, const fs::path& out) {
  std::vector<std::string> args = {"--render", out.string(), "--force"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(song.string());
  testing::internal::CaptureStderr();
  int code = hx::HalvexPlayMain(args);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  return SumOf(out);
}

struct PinCase {
  const char* what;
  int channels;  // 0: the intro's own song
  std::vector<std::string> options;
  uint64_t frames;
  uint64_t hash;
};

TEST(RenderPin, SongsRenderToTheirPinnedSamples) {
  if (!CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  ScratchDir scratch("render-pin");
  // Renders begin with the playback, without the silence of the load before
  // it. As built on the first card, and as the trackers play on the later
  // one; at the program's output level for each song (its headroom and soft
  // limit, scaled in single precision and rounded to the nearest: each
  // changed every sum here when it came). A render ends at the tick where
  // the song ends, to the frame, as long as its duration: that cut the last
  // few milliseconds each render had past it, and nothing before. The
  // exact mode's notes of samples at rates other than 8363 Hz sound at their
  // exact pitch, not at the whole period below it, a note held at volume 0
  // is silent on the card, and the vibrato steps from the wave's place and
  // holds it on the row tick, as the tracker's does: each changed the two
  // sums of that mode.
  const std::vector<PinCase> cases = {
      {"the intro's song", 0, {"--as-built"}, 3613413, 0x2b010ead6a3debd8ull},
      {"4 channels: 14 voices at the output rate", 4, {"--as-built"}, 455147, 0xcd910de44b009fcfull},
      {"4 channels without the low-pass", 4, {"--as-built", "--no-lowpass"}, 455147, 0x8643dc293664e2aaull},
      {"20 channels: voices held between output samples", 20, {"--as-built"}, 455147, 0xee456cf73abfff99ull},
      {"32 channels without the low-pass", 32, {"--as-built", "--no-lowpass"}, 455147, 0xda378421fc9e0ac3ull},
      {"4 channels as the trackers play, on the later card", 4, {"--exact"}, 451619, 0x73bcdc3732da2712ull},
      {"32 channels as the trackers play, on the later card", 32, {"--exact"}, 451619, 0xdfd123e1622204c1ull},
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path song = c.channels == 0 ? fs::path(HX_SOURCE_DIR) / "assets" / "plim.s3m"
                                    : scratch.path / ("busy" + std::to_string(c.channels) + ".s3m");
    if (c.channels != 0) {
      std::vector<uint8_t> bytes = s3m::Write(BusySong(c.channels));
      std::ofstream(song, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    RenderSum sum = Render(song, c.options, scratch.path / "out.wav");
    EXPECT_GT(sum.peak, 4000) << "the song should be heard";
    EXPECT_EQ(sum.frames, c.frames) << "rendered frames " << sum.frames;
    EXPECT_EQ(sum.hash, c.hash) << "rendered sum 0x" << std::hex << sum.hash;
  }
}

}  // namespace

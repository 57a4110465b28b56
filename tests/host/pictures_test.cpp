// Stills: the sizes a viewer can choose, the scaling, the PNG file.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/common/pictures.h"
#include "host/intro/encoder.h"
#include "tests/host/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A mode 13h frame as the card shows it: each pixel row on two scan lines;
// pixel (x, y) has red x, green y, blue 7.
vpc::Frame GraphicsFrame() {
  vpc::Frame f;
  f.width = 320;
  f.height = 400;
  f.rgb.resize(320 * 400 * 3);
  for (int s = 0; s < 400; ++s)
    for (int x = 0; x < 320; ++x) {
      uint8_t* p = &f.rgb[static_cast<size_t>(s * 320 + x) * 3];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(s / 2);
      p[2] = 7;
    }
  return f;
}

TEST(Stills, TheCardsFrameIsItsOwnPixels) {
  vpc::Frame f = GraphicsFrame();
  hx::Picture p;
  hx::MakeStill(f, hx::StillSize::kCard, p);
  ASSERT_EQ(p.width, 320);
  ASSERT_EQ(p.height, 200);
  for (int y : {0, 1, 100, 199})
    for (int x : {0, 1, 200, 319}) {
      const uint8_t* px = &p.rgb[static_cast<size_t>(y * 320 + x) * 3];
      EXPECT_EQ(px[0], static_cast<uint8_t>(x));
      EXPECT_EQ(px[1], y);
      EXPECT_EQ(px[2], 7);
    }
  vpc::Frame text;
  text.width = 720;
  text.height = 400;
  text.textMode = true;
  text.rgb.assign(720 * 400 * 3, 170);
  hx::MakeStill(text, hx::StillSize::kCard, p);
  EXPECT_EQ(p.width, 720);
  EXPECT_EQ(p.height, 400);
  EXPECT_EQ(p.rgb, text.rgb);
}

TEST(Stills, FourToThreeSizesAverageWhatEachPixelCovers) {
  // 320 x 400 to 640 x 480: columns double exactly; each target row covers
  // five sixths of a scan line.
  vpc::Frame f;
  f.width = 320;
  f.height = 400;
  f.rgb.assign(320 * 400 * 3, 0);
  for (int x = 0; x < 320; ++x) f.rgb[static_cast<size_t>(5 * 320 + x) * 3] = 240;  // scan line 5 red
  hx::Picture p;
  hx::MakeStill(f, hx::StillSize::k640x480, p);
  ASSERT_EQ(p.width, 640);
  ASSERT_EQ(p.height, 480);
  auto red = [&](int x, int y) { return p.rgb[static_cast<size_t>(y * 640 + x) * 3]; };
  // Row t covers scan lines t*5/6 to (t+1)*5/6: row 6 lies within line 5,
  // row 7 takes its last sixth, a fifth of the row.
  EXPECT_EQ(red(0, 5), 0);
  EXPECT_EQ(red(0, 6), 240);
  EXPECT_EQ(red(1, 6), 240);
  EXPECT_EQ(red(0, 7), 48);
  EXPECT_EQ(red(639, 7), 48);
  EXPECT_EQ(red(0, 8), 0);
  // A flat picture stays flat at every size.
  f.rgb.assign(320 * 400 * 3, 99);
  for (hx::StillSize size : {hx::StillSize::k640x480, hx::StillSize::k1280x960}) {
    hx::MakeStill(f, size, p);
    EXPECT_EQ(p.rgb, std::vector<uint8_t>(static_cast<size_t>(p.width) * p.height * 3, 99));
  }
  EXPECT_EQ(p.width, 1280);
  EXPECT_EQ(p.height, 960);
}

TEST(Stills, SizeNames) {
  hx::StillSize size = hx::StillSize::kCard;
  for (const char* name : {"320x200", "640x480", "1280x960"}) {
    ASSERT_TRUE(hx::ParseStillSize(name, size)) << name;
    EXPECT_STREQ(hx::StillSizeName(size), name);
  }
  for (const char* name : {"", "640X480", "800x600", "640x480 ", "card"}) EXPECT_FALSE(hx::ParseStillSize(name, size));
}

TEST(Stills, APngIsWrittenWholeOrNotAtAll) {
  hosttest::ScratchDir scratch("png");
  std::vector<uint8_t> rgb(4 * 3 * 3, 200);
  std::string error;
  fs::path good = scratch.path / "good.png";
  ASSERT_TRUE(hx::WritePng(good.string(), 4, 3, rgb.data(), error)) << error;
  int w = 0, h = 0;
  std::vector<uint8_t> back;
  ASSERT_TRUE(hx::ReadPng(good.string(), w, h, back));
  EXPECT_EQ(back, rgb);
  // Into a folder that does not exist, and onto a full device.
  EXPECT_FALSE(hx::WritePng((scratch.path / "no" / "x.png").string(), 4, 3, rgb.data(), error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  // A full disk, as a file-size limit shows it: the write fails, nothing is
  // left under either name.
  std::vector<uint8_t> noise(320 * 200 * 3);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool written = hx::WritePng((scratch.path / "full.png").string(), 320, 200, noise.data(), error);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_NE(error.find("full.png: "), std::string::npos) << error;
  // Something that is not a plain file is never replaced.
  fs::create_directories(scratch.path / "folder.png");
  EXPECT_FALSE(hx::WritePng((scratch.path / "folder.png").string(), 4, 3, rgb.data(), error));
  EXPECT_TRUE(fs::is_directory(scratch.path / "folder.png"));
  fs::remove(scratch.path / "folder.png");
  for (const auto& entry : fs::directory_iterator(scratch.path)) EXPECT_EQ(entry.path().filename(), "good.png");
}

TEST(Stills, SingleColourFrames) {
  vpc::Frame f = GraphicsFrame();
  EXPECT_FALSE(hx::SingleColour(f));
  f.rgb.assign(f.rgb.size(), 3);
  EXPECT_TRUE(hx::SingleColour(f));
  f.rgb[f.rgb.size() - 1] = 4;
  EXPECT_FALSE(hx::SingleColour(f));
}

// Area averaging worked out pixel by pixel: the overlap of each source pixel
// with the target pixel's rectangle, in units where the source is w x h
// times finer, rounded half up.
std::vector<uint8_t> AreaAverage(const std::vector<uint8_t>& rgb, int width, int height, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  auto overlap = [](int64_t lo, int64_t hi, int64_t a, int64_t b) {
    return std::max<int64_t>(0, std::min(hi, b) - std::max(lo, a));
  };
  const uint64_t total = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  for (int ty = 0; ty < h; ++ty)
    for (int tx = 0; tx < w; ++tx)
      for (int c = 0; c < 3; ++c) {
        uint64_t sum = 0;
        for (int sy = static_cast<int>(int64_t{ty} * height / h); sy < height && int64_t{sy} * h < int64_t{ty + 1} * height; ++sy) {
          const int64_t wy = overlap(int64_t{ty} * height, int64_t{ty + 1} * height, int64_t{sy} * h, int64_t{sy + 1} * h);
          for (int sx = static_cast<int>(int64_t{tx} * width / w); sx < width && int64_t{sx} * w < int64_t{tx + 1} * width; ++sx) {
            const int64_t wx = overlap(int64_t{tx} * width, int64_t{tx + 1} * width, int64_t{sx} * w, int64_t{sx + 1} * w);
            sum += static_cast<uint64_t>(wx * wy) * rgb[(static_cast<size_t>(sy) * width + sx) * 3 + c];
          }
        }
        out[(static_cast<size_t>(ty) * w + tx) * 3 + c] = static_cast<uint8_t>((sum + total / 2) / total);
      }
  return out;
}

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> v(bytes);
  uint32_t x = seed;
  for (uint8_t& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

TEST(Stills, AreaScalingRoundsEveryPixelAsTheAreasGive) {
  struct Case {
    int width, height, w, h;
  };
  // The card's frames to the still sizes, the text screen, shrinking and
  // growing by odd factors, the same size, and a source so large that its
  // sums need the slow division.
  const Case cases[] = {{320, 400, 640, 480}, {320, 400, 1280, 960}, {720, 400, 640, 480}, {7, 5, 3, 11},
                        {5, 3, 5, 3},         {1, 1, 4, 3},          {13, 17, 1, 1},       {1100, 1000, 64, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.w << "x" << c.h);
    for (uint32_t seed : {1u, 2u}) {
      std::vector<uint8_t> rgb = Noise(static_cast<size_t>(c.width) * c.height * 3, seed);
      if (seed == 2) std::fill(rgb.begin(), rgb.end(), 255);  // the largest sums
      std::vector<uint8_t> out;
      hx::ScaleByArea(rgb.data(), c.width, c.height, c.w, c.h, out);
      ASSERT_EQ(out, AreaAverage(rgb, c.width, c.height, c.w, c.h));
    }
  }
}

// The card's graphics with a stretch or a doubling in register 9 and a
// pixel mask: the still written a scan line at a time is the still of the
// composed frame.
TEST(Stills, AStillOfTheCardsStateIsTheStillOfItsFrame) {
  vpc::Vga::GraphicsState state;
  state.memory = Noise(0x10000, 7);
  std::vector<uint8_t> dac = Noise(768, 9);
  for (size_t i = 0; i < 768; ++i) state.dac[i] = dac[i] & 0x3F;
  for (uint8_t register9 : {0x41, 0x40, 0x43, 0x9F, 0x81}) {
    for (uint8_t pelMask : {0xFF, 0x3C}) {
      state.register9 = register9;
      state.pelMask = pelMask;
      vpc::Frame frame;
      vpc::Vga::ComposeGraphics(state, frame);
      hx::StillSource source;
      source.graphics = true;
      source.state = state;
      for (hx::StillSize size : {hx::StillSize::kCard, hx::StillSize::k640x480, hx::StillSize::k1280x960}) {
        SCOPED_TRACE(testing::Message() << "register 9 " << int(register9) << " mask " << int(pelMask) << " "
                                        << hx::StillSizeName(size));
        hx::Picture expected;
        hx::MakeStill(frame, size, expected);
        std::unique_ptr<hx::PictureRows> rows = hx::StillRows(source, size);
        ASSERT_EQ(rows->Width(), expected.width);
        ASSERT_EQ(rows->Height(), expected.height);
        std::vector<uint8_t> got;
        for (int y = 0; y < rows->Height(); ++y) {
          const uint8_t* row = rows->Row(y);
          got.insert(got.end(), row, row + static_cast<size_t>(rows->Width()) * 3);
        }
        ASSERT_EQ(got, expected.rgb);
      }
    }
  }
  // Graphics that were never saved make no picture and no file.
  hosttest::ScratchDir scratch("empty-still");
  hx::StillSource empty;
  empty.graphics = true;
  std::unique_ptr<hx::PictureRows> rows = hx::StillRows(empty, hx::StillSize::k640x480);
  std::string error;
  EXPECT_FALSE(hx::WritePng((scratch.path / "x.png").string(), *rows, error));
  EXPECT_NE(error.find("empty picture"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(scratch.path));
}

// Several workers run every job handed over, side by side; a failure is
// reported by Drain and the other jobs still run.
TEST(Stills, SeveralWorkersRunEveryJob) {
  std::atomic<int> ran{0};
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  hx::Encoder encoder(2, 3);
  for (int i = 0; i < 40; ++i)
    encoder.Submit([&, i](std::string& error) {
      int now = ++running;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::vector<uint8_t> work = Noise(20000, static_cast<uint32_t>(i));  // a moment's work
      --running;
      ++ran;
      if (i == 17) {
        error = "job 17 failed";
        return false;
      }
      return !work.empty();
    });
  std::string error;
  EXPECT_FALSE(encoder.Drain(error));
  EXPECT_EQ(error, "job 17 failed");
  EXPECT_EQ(ran.load(), 40);
  EXPECT_LE(most.load(), 3);
  EXPECT_TRUE(encoder.Failed());
}

}  // namespace

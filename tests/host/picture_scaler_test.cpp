// The window's own scaling of the picture: sharp keeps whole blocks of equal
// pixels where the size allows and blends only in the last step; linear is
// a linear filter sampled at the pixels' centres with the edges held; both
// write the window's own pixel layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/intro/picture_scaler.h"

namespace {

using hx::PictureScaler;
using hx::PixelLayout;
using hx::Scaling;

// A picture whose every pixel differs from its neighbours.
vpc::Frame Pattern(int width, int height) {
  vpc::Frame f;
  f.width = width;
  f.height = height;
  f.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &f.rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
      p[0] = static_cast<uint8_t>(x * 37 + y * 11);
      p[1] = static_cast<uint8_t>(x * 5 + y * 71);
      p[2] = static_cast<uint8_t>((x ^ y) * 29);
    }
  return f;
}

struct Picture {
  int width, height;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

Picture Scale(const vpc::Frame& frame, Scaling scaling, int width, int height, const PixelLayout& layout = {}) {
  Picture out{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height))};
  PictureScaler scaler;
  scaler.Scale(frame, scaling, width, height, layout, reinterpret_cast<uint8_t*>(out.pixels.data()), width * 4);
  return out;
}

int Channel(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

// Linear filtering as a texture unit does it, in exact arithmetic: the
// source sampled at each output pixel's centre, clamped to the edges.
double Reference(const vpc::Frame& f, int channel, double u, double v) {
  auto at = [&](int x, int y) {
    x = std::clamp(x, 0, f.width - 1);
    y = std::clamp(y, 0, f.height - 1);
    return static_cast<double>(f.rgb[(static_cast<size_t>(y) * static_cast<size_t>(f.width) + x) * 3 + channel]);
  };
  u = std::clamp(u, 0.0, f.width - 1.0);
  v = std::clamp(v, 0.0, f.height - 1.0);
  const int x = static_cast<int>(u), y = static_cast<int>(v);
  const double fx = u - x, fy = v - y;
  return (at(x, y) * (1 - fx) + at(x + 1, y) * fx) * (1 - fy) + (at(x, y + 1) * (1 - fx) + at(x + 1, y + 1) * fx) * fy;
}

TEST(PictureScaler, SharpAtWholeMultiplesCopiesEachPixelIntoItsBlock) {
  const vpc::Frame frame = Pattern(32, 40);
  struct Case {
    int width, height, across, down;
  };
  for (const Case c : {Case{96, 80, 3, 2}, Case{32, 40, 1, 1}, Case{128, 160, 4, 4}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Picture out = Scale(frame, Scaling::kSharp, c.width, c.height);
    bool exact = true;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const uint8_t* p = &frame.rgb[((y / c.down) * frame.width + x / c.across) * 3];
        exact &= out.At(x, y) == ((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
      }
    EXPECT_TRUE(exact);
  }
}

// Between whole multiples, sharp scaling blends only at the blocks' edges:
// the picture's 320 x 400 (a VGA frame) in 960 x 720 is three whole columns
// a pixel, and rows blended from two only where a block ends.
TEST(PictureScaler, SharpBetweenMultiplesKeepsWholeColumnsAndBlendsOnlyRowEdges) {
  const vpc::Frame frame = Pattern(320, 400);
  const Picture out = Scale(frame, Scaling::kSharp, 960, 720);
  bool wholeColumns = true;
  int blendedRows = 0;
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 960; x += 3) wholeColumns &= out.At(x, y) == out.At(x + 1, y) && out.At(x, y) == out.At(x + 2, y);
    const double v = std::clamp((y + 0.5) * 400 / 720 - 0.5, 0.0, 399.0);
    const int row = static_cast<int>(v);
    const uint8_t* p = &frame.rgb[(row * 320) * 3];
    blendedRows += out.At(0, y) != ((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]);
  }
  EXPECT_TRUE(wholeColumns);
  EXPECT_GT(blendedRows, 0);
}

// Linear filtering to sizes up and down and of other proportions, against
// the exact filter: within one step of 256ths' rounding.
TEST(PictureScaler, LinearFollowsTheExactFilterWithinRounding) {
  const vpc::Frame frame = Pattern(40, 25);
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{96, 72}, Case{123, 61}, Case{17, 13}, Case{40, 25}, Case{1, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Picture out = Scale(frame, Scaling::kLinear, c.width, c.height);
    int worst = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const double u = (x + 0.5) * frame.width / c.width - 0.5, v = (y + 0.5) * frame.height / c.height - 0.5;
        for (int ch = 0; ch < 3; ++ch) {
          const int got = Channel(out.At(x, y), 16 - 8 * ch);
          worst = std::max(worst, static_cast<int>(std::abs(got - Reference(frame, ch, u, v))));
        }
      }
    EXPECT_LE(worst, 2);
  }
}

// The window's own pixels: the channels where its format has them, and the
// bits of its alpha set.
TEST(PictureScaler, WritesTheWindowsPixelLayout) {
  vpc::Frame frame;
  frame.width = 2;
  frame.height = 1;
  frame.rgb = {10, 20, 30, 200, 100, 50};
  PixelLayout bgra;
  bgra.redShift = 8;
  bgra.greenShift = 16;
  bgra.blueShift = 24;
  bgra.opaque = 0xFF;
  for (Scaling scaling : {Scaling::kSharp, Scaling::kLinear}) {
    const Picture out = Scale(frame, scaling, 2, 1, bgra);
    EXPECT_EQ(out.At(0, 0), 0x1E140AFFu);
    EXPECT_EQ(out.At(1, 0), 0x3264C8FFu);
    // Blends keep the alpha whole.
    const Picture wide = Scale(frame, scaling, 5, 1, bgra);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(wide.At(x, 0) & 0xFF, 0xFFu);
  }
}

TEST(PictureScaler, NothingIsWrittenForAnEmptyPictureOrPlace) {
  vpc::Frame empty;
  Picture out{4, 4, std::vector<uint32_t>(16, 0x12345678)};
  PictureScaler scaler;
  scaler.Scale(empty, Scaling::kSharp, 4, 4, {}, reinterpret_cast<uint8_t*>(out.pixels.data()), 16);
  const vpc::Frame frame = Pattern(8, 8);
  scaler.Scale(frame, Scaling::kSharp, 0, 4, {}, reinterpret_cast<uint8_t*>(out.pixels.data()), 16);
  for (uint32_t p : out.pixels) EXPECT_EQ(p, 0x12345678u);
}

}  // namespace

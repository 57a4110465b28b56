// Pictures of the screen: PNG files, the sizes a still or a screenshot can
// take, and the scaling between them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/vga.h"

namespace hx {

// A picture handed over a row at a time: RGB, Width() pixels a row. Rows are
// asked for top to bottom (some may be passed over); the bytes Row returns
// stay valid until the next call.
class PictureRows {
 public:
  virtual ~PictureRows() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual const uint8_t* Row(int y) = 0;
};

// The rows of a picture held whole in memory, 8-bit RGB.
class WholePicture final : public PictureRows {
 public:
  WholePicture(const uint8_t* rgb, int width, int height) : rgb_(rgb), width_(width), height_(height) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  const uint8_t* Row(int y) override { return rgb_ + static_cast<size_t>(y) * static_cast<size_t>(width_) * 3; }

 private:
  const uint8_t* rgb_;
  int width_;
  int height_;
};

// Writes an RGB picture as PNG, under a temporary name beside the target that
// is renamed when the file is complete. Returns false with a message (and no
// file left) on failure.
bool WritePng(const std::string& path, int width, int height, const uint8_t* rgb, std::string& error);
bool WritePng(const std::string& path, PictureRows& rows, std::string& error);
// Reads a PNG back as 8-bit RGB (for tests and tools).
bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb);

// The size of a still or a screenshot.
enum class StillSize {
  kCard,     // as the card held it: 320 x 200 in graphics mode, 720 x 400 text
  k640x480,  // 4:3, as a monitor showed it
  k1280x960,
};
// "320x200", "640x480", "1280x960"; false for anything else.
bool ParseStillSize(const std::string& text, StillSize& out);
const char* StillSizeName(StillSize size);

// A frame as a still of that size: RGB, width x height.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};
void MakeStill(const vpc::Frame& frame, StillSize size, Picture& out);

// What a still is made of: the card's graphics as they stood (composed a
// scan line at a time when the still is written), or a composed frame.
struct StillSource {
  bool graphics = false;
  vpc::Vga::GraphicsState state;
  vpc::Frame frame;
};
// The rows of the still of a source at a size: the picture MakeStill makes
// of the frame the source composes to. The source must outlive them.
std::unique_ptr<PictureRows> StillRows(const StillSource& source, StillSize size);

// Scales a frame to w x h (nearest neighbour), RGB.
void ScaleFrame(const vpc::Frame& frame, int w, int h, std::vector<uint8_t>& out);
// Scales an RGB picture to w x h by area averaging: whole multiples repeat
// pixels exactly, other factors blend the pixels a target pixel covers.
void ScaleByArea(const uint8_t* rgb, int width, int height, int w, int h, std::vector<uint8_t>& out);
// The same a row at a time, from rows handed over by `source` (which must
// outlive it).
std::unique_ptr<PictureRows> ScaleRowsByArea(PictureRows& source, int w, int h);

// True when every pixel of the frame has the same colour.
bool SingleColour(const vpc::Frame& frame);

}  // namespace hx

// The window's picture scaled by the program itself, straight into the
// window's own pixels, so that the display only has to copy them: sharp (the
// picture in whole multiples of its pixels, then one linear step to the
// place's size) or linear all the way, as a linear-filtering texture draw
// would scale it.
#pragma once

#include <cstdint>
#include <vector>

#include "host/intro/halvex.h"

namespace hx {

// Where red, green and blue sit in a 32-bit pixel; `opaque` holds the bits
// that are set in every pixel (an alpha channel's).
struct PixelLayout {
  int redShift = 16, greenShift = 8, blueShift = 0;
  uint32_t opaque = 0;
};

class PictureScaler {
 public:
  // `frame` scaled to width x height into `out` (32-bit pixels, `pitch`
  // bytes from one row to the next).
  void Scale(const vpc::Frame& frame, Scaling scaling, int width, int height, const PixelLayout& layout, uint8_t* out,
             int pitch);

  // One output pixel's (or row's) two source pixels (or rows) and the
  // weight of the second, 0 to 255 in 256ths.
  struct Tap {
    uint16_t first, second;
    uint16_t weight;
  };
  // The taps of `size` output pixels over `source` pixels shown `multiple`
  // times each: a linear step from the whole multiples to `size`, sampled at
  // the pixels' centres, the edges held.
  static std::vector<Tap> Taps(int source, int multiple, int size);

 private:
  void Prepare(const vpc::Frame& frame, Scaling scaling, int width, int height);

  int sourceWidth_ = 0, sourceHeight_ = 0, width_ = 0, height_ = 0;
  Scaling scaling_ = Scaling::kSharp;
  std::vector<Tap> columns_, rows_;
  std::vector<uint8_t> rowNeeded_;  // the source rows some output row reads
  bool repeatsOnly_ = false;        // every column a copy of a source pixel, in order
  std::vector<uint16_t> runs_;      // then: the columns each source pixel fills
  std::vector<uint32_t> packed_;    // one source row in the output's pixels
  std::vector<uint32_t> wide_;      // every source row at the output's width
};

}  // namespace hx

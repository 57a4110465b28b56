#include "host/intro/picture_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hx {

namespace {

// A 32-bit pixel's four bytes in four 16-bit lanes, for blending them all
// with two multiplications.
uint64_t Spread(uint32_t p) { return (p & 0x00FF00FFu) | (static_cast<uint64_t>(p & 0xFF00FF00u) << 24); }

uint32_t Gather(uint64_t lanes) {
  lanes = (lanes >> 8) & 0x00FF00FF00FF00FFull;
  return static_cast<uint32_t>(lanes & 0x00FF00FFu) | static_cast<uint32_t>((lanes >> 24) & 0xFF00FF00u);
}

// Each byte: (a x (256 - weight) + b x weight) / 256, rounded.
uint32_t Blend(uint32_t a, uint32_t b, uint32_t weight) {
  return Gather(Spread(a) * (256 - weight) + Spread(b) * weight + 0x0080008000800080ull);
}

void BlendRows(const uint8_t* a, const uint8_t* b, uint32_t weight, uint8_t* out, size_t bytes) {
  const uint16_t second = static_cast<uint16_t>(weight), first = static_cast<uint16_t>(256 - weight);
  for (size_t i = 0; i < bytes; ++i)
    out[i] = static_cast<uint8_t>(static_cast<uint16_t>(a[i] * first + b[i] * second + 128) >> 8);
}

}  // namespace

std::vector<PictureScaler::Tap> PictureScaler::Taps(int source, int multiple, int size) {
  std::vector<Tap> taps(static_cast<size_t>(std::max(size, 0)));
  if (source <= 0 || multiple <= 0) return taps;
  const int64_t whole = static_cast<int64_t>(source) * multiple;
  for (int i = 0; i < size; ++i) {
    double at = (i + 0.5) * static_cast<double>(whole) / size - 0.5;
    at = std::clamp(at, 0.0, static_cast<double>(whole - 1));
    const int64_t left = static_cast<int64_t>(at);
    const int64_t right = std::min(left + 1, whole - 1);
    Tap t;
    t.first = static_cast<uint16_t>(left / multiple);
    t.second = static_cast<uint16_t>(right / multiple);
    long weight = std::lround((at - static_cast<double>(left)) * 256);
    if (t.first == t.second || weight <= 0) {
      t.second = t.first;
      weight = 0;
    } else if (weight >= 256) {
      t.first = t.second;
      weight = 0;
    }
    t.weight = static_cast<uint16_t>(weight);
    taps[static_cast<size_t>(i)] = t;
  }
  return taps;
}

void PictureScaler::Prepare(const vpc::Frame& frame, Scaling scaling, int width, int height) {
  if (frame.width == sourceWidth_ && frame.height == sourceHeight_ && width == width_ && height == height_ &&
      scaling == scaling_)
    return;
  sourceWidth_ = frame.width;
  sourceHeight_ = frame.height;
  width_ = width;
  height_ = height;
  scaling_ = scaling;
  int across = 1, down = 1;
  if (scaling == Scaling::kSharp) {
    const PictureRect whole = WholeMultiples(frame.width, frame.height, PictureRect{0, 0, width, height});
    across = whole.width / frame.width;
    down = whole.height / frame.height;
  }
  columns_ = Taps(frame.width, across, width);
  rows_ = Taps(frame.height, down, height);
  rowNeeded_.assign(static_cast<size_t>(frame.height), 0);
  for (const Tap& t : rows_) {
    rowNeeded_[t.first] = 1;
    if (t.weight != 0) rowNeeded_[t.second] = 1;
  }
  // Columns that only repeat source pixels: how many times each one.
  runs_.assign(static_cast<size_t>(frame.width), 0);
  repeatsOnly_ = true;
  for (size_t x = 0; x < columns_.size(); ++x) {
    const Tap& t = columns_[x];
    if (t.weight != 0 || (x > 0 && t.first != columns_[x - 1].first && t.first != columns_[x - 1].first + 1) ||
        (x == 0 && t.first != 0))
      repeatsOnly_ = false;
    ++runs_[t.first];
  }
  packed_.resize(static_cast<size_t>(frame.width));
  wide_.resize(static_cast<size_t>(frame.height) * static_cast<size_t>(width));
}

void PictureScaler::Scale(const vpc::Frame& frame, Scaling scaling, int width, int height, const PixelLayout& layout,
                          uint8_t* out, int pitch) {
  if (frame.width <= 0 || frame.height <= 0 || width <= 0 || height <= 0 || frame.width > 0xFFFF ||
      frame.height > 0xFFFF ||
      frame.rgb.size() < static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 3)
    return;
  Prepare(frame, scaling, width, height);
  const size_t w = static_cast<size_t>(width);
  // Across: each source row the output needs, at the output's width.
  for (int y = 0; y < frame.height; ++y) {
    if (!rowNeeded_[static_cast<size_t>(y)]) continue;
    const uint8_t* in = frame.rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(frame.width) * 3;
    uint32_t* row = wide_.data() + static_cast<size_t>(y) * w;
    auto pack = [&layout](const uint8_t* p) {
      return (uint32_t{p[0]} << layout.redShift) | (uint32_t{p[1]} << layout.greenShift) |
             (uint32_t{p[2]} << layout.blueShift) | layout.opaque;
    };
    if (repeatsOnly_) {
      // Each source pixel in its run of columns, from left to right.
      for (int x = 0; x < frame.width; ++x, in += 3) {
        const uint32_t pixel = pack(in);
        for (uint16_t i = runs_[static_cast<size_t>(x)]; i > 0; --i) *row++ = pixel;
      }
      continue;
    }
    for (int x = 0; x < frame.width; ++x, in += 3) packed_[static_cast<size_t>(x)] = pack(in);
    for (size_t x = 0; x < w; ++x) {
      const Tap& t = columns_[x];
      row[x] = t.weight == 0 ? packed_[t.first] : Blend(packed_[t.first], packed_[t.second], t.weight);
    }
  }
  // Down: each output row from one or two of those.
  for (int y = 0; y < height; ++y) {
    const Tap& t = rows_[static_cast<size_t>(y)];
    uint8_t* o = out + static_cast<ptrdiff_t>(y) * pitch;
    const auto* a = reinterpret_cast<const uint8_t*>(wide_.data() + t.first * w);
    if (t.weight == 0) {
      std::memcpy(o, a, w * 4);
    } else {
      const auto* b = reinterpret_cast<const uint8_t*>(wide_.data() + t.second * w);
      BlendRows(a, b, t.weight, o, w * 4);
    }
  }
}

}  // namespace hx

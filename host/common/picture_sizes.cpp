// The sizes a still or a screenshot can take and the scaling between them
// (apart from the PNG files, so that the page's host shares them).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/common/pictures.h"

namespace hx {

// ---------------------------------------------------------------- sizes

bool ParseStillSize(const std::string& text, StillSize& out) {
  if (text == "320x200") out = StillSize::kCard;
  else if (text == "640x480") out = StillSize::k640x480;
  else if (text == "1280x960") out = StillSize::k1280x960;
  else return false;
  return true;
}

const char* StillSizeName(StillSize size) {
  switch (size) {
    case StillSize::kCard: return "320x200";
    case StillSize::k640x480: return "640x480";
    case StillSize::k1280x960: return "1280x960";
  }
  return "?";
}

void MakeStill(const vpc::Frame& frame, StillSize size, Picture& out) {
  const size_t rowBytes = static_cast<size_t>(frame.width) * 3;
  if (frame.width <= 0 || frame.height <= 0 || frame.rgb.size() < rowBytes * static_cast<size_t>(frame.height)) {
    out = Picture{};
    return;
  }
  switch (size) {
    case StillSize::kCard:
      out.width = frame.width;
      if (frame.textMode) {
        out.height = frame.height;
        out.rgb = frame.rgb;
      } else {
        // Each pixel row of mode 13h is shown on two scan lines: every other
        // scan line is the card's picture (and the lines the program set).
        out.height = frame.height / 2;
        out.rgb.resize(rowBytes * static_cast<size_t>(out.height));
        for (int y = 0; y < out.height; ++y)
          std::memcpy(out.rgb.data() + rowBytes * static_cast<size_t>(y),
                      frame.rgb.data() + rowBytes * static_cast<size_t>(2 * y), rowBytes);
      }
      return;
    case StillSize::k640x480:
    case StillSize::k1280x960:
      out.width = size == StillSize::k640x480 ? 640 : 1280;
      out.height = size == StillSize::k640x480 ? 480 : 960;
      ScaleByArea(frame.rgb.data(), frame.width, frame.height, out.width, out.height, out.rgb);
      return;
  }
}

// ---------------------------------------------------------------- scaling

void ScaleFrame(const vpc::Frame& frame, int w, int h, std::vector<uint8_t>& out) {
  out.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
  if (frame.width <= 0 || frame.height <= 0 || w <= 0 || h <= 0 ||
      frame.rgb.size() < static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 3)
    return;
  std::vector<int> columns(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x)
    columns[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * frame.width / w) * 3;
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  int previous = -1;
  for (int y = 0; y < h; ++y) {
    int sy = static_cast<int>(static_cast<int64_t>(y) * frame.height / h);
    uint8_t* dst = out.data() + static_cast<size_t>(y) * rowBytes;
    if (sy == previous) {
      std::memcpy(dst, dst - rowBytes, rowBytes);
      continue;
    }
    const uint8_t* row = frame.rgb.data() + static_cast<size_t>(sy) * static_cast<size_t>(frame.width) * 3;
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = row + columns[static_cast<size_t>(x)];
      dst[x * 3] = p[0];
      dst[x * 3 + 1] = p[1];
      dst[x * 3 + 2] = p[2];
    }
    previous = sy;
  }
}

namespace {

// For a target of n pixels over a source of m: target pixel t covers the
// source from t*m to (t+1)*m in units of 1/n source pixel. Each target pixel
// meets `count` source pixels from `first`, with their overlaps from
// `weight` on in `weights` (the overlaps add up to m).
struct AreaTaps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<size_t> weight;
  std::vector<uint32_t> weights;
  int widest = 0;
};

void MakeAreaTaps(int m, int n, AreaTaps& taps) {
  taps.first.assign(static_cast<size_t>(n), 0);
  taps.count.assign(static_cast<size_t>(n), 0);
  taps.weight.assign(static_cast<size_t>(n), 0);
  taps.weights.clear();
  taps.widest = 0;
  for (int t = 0; t < n; ++t) {
    int64_t lo = static_cast<int64_t>(t) * m;
    int64_t hi = lo + m;
    int first = static_cast<int>(lo / n);
    taps.first[static_cast<size_t>(t)] = first;
    taps.weight[static_cast<size_t>(t)] = taps.weights.size();
    int count = 0;
    for (int s = first; s < m && static_cast<int64_t>(s) * n < hi; ++s, ++count) {
      int64_t a = std::max<int64_t>(lo, static_cast<int64_t>(s) * n);
      int64_t b = std::min<int64_t>(hi, static_cast<int64_t>(s + 1) * n);
      taps.weights.push_back(static_cast<uint32_t>(b - a));
    }
    taps.count[static_cast<size_t>(t)] = count;
    taps.widest = std::max(taps.widest, count);
  }
}

// Rounded division by a fixed divisor d: (n + d/2) / d for every n up to
// 255 d. For d below 2^20 (of L bits) a multiplication by ceil(2^s / d) with
// s = 8 + 2L gives the exact quotient: n d < 2^s keeps the error below 1/d,
// and every value stays within 32 bits before the product.
class RoundedDivision {
 public:
  explicit RoundedDivision(uint64_t d) : d_(d), half_(d / 2), exact_(d < (uint64_t{1} << 20)) {
    if (!exact_) return;
    int bits = 0;
    while ((uint64_t{1} << bits) <= d) ++bits;
    shift_ = 8 + 2 * bits;
    inverse_ = static_cast<uint32_t>(((uint64_t{1} << shift_) + d - 1) / d);
  }
  bool Exact() const { return exact_; }
  uint8_t operator()(uint64_t sum) const { return static_cast<uint8_t>((sum + half_) / d_); }
  // The exact form, for sums below 2^28: sums[i] to out[i].
  void Fast(const uint32_t* __restrict sums, size_t n, uint8_t* __restrict out) const {
    const uint32_t half = static_cast<uint32_t>(half_);
    const uint64_t inverse = inverse_;
    const int shift = shift_;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((static_cast<uint64_t>(sums[i] + half) * inverse) >> shift);
  }

 private:
  uint64_t d_;
  uint64_t half_;
  bool exact_;
  int shift_ = 0;
  uint32_t inverse_ = 0;
};

// Area scaling a row at a time: each source row is scaled across once, kept
// unrounded (each sum width times too big) while the target rows that meet
// it are made. Below 2^20 source pixels every sum fits in 32 bits.
class AreaScaler final : public PictureRows {
 public:
  AreaScaler(PictureRows& source, int w, int h)
      : source_(source),
        width_(source.Width()),
        height_(source.Height()),
        w_(width_ > 0 && height_ > 0 ? w : 0),
        h_(width_ > 0 && height_ > 0 ? h : 0),
        divide_(static_cast<uint64_t>(std::max(width_, 1)) * static_cast<uint64_t>(std::max(height_, 1))) {
    if (w_ <= 0 || h_ <= 0) {
      w_ = h_ = 0;
      return;
    }
    MakeAreaTaps(width_, w_, across_);
    MakeAreaTaps(height_, h_, down_);
    const size_t rowValues = static_cast<size_t>(w_) * 3;
    slots_ = static_cast<size_t>(std::max(down_.widest, 1));
    scaled_.assign(slots_ * rowValues, 0);
    slotRow_.assign(slots_, -1);
    if (divide_.Exact()) sums32_.assign(rowValues, 0);
    else sums_.assign(rowValues, 0);
    out_.assign(rowValues, 0);
  }
  int Width() const override { return w_; }
  int Height() const override { return h_; }

  const uint8_t* Row(int y) override {
    const size_t n = static_cast<size_t>(w_) * 3;
    const int first = down_.first[static_cast<size_t>(y)];
    const int count = down_.count[static_cast<size_t>(y)];
    const uint32_t* weights = down_.weights.data() + down_.weight[static_cast<size_t>(y)];
    uint8_t* out = out_.data();
    if (!divide_.Exact()) {
      std::fill(sums_.begin(), sums_.end(), 0);
      for (int k = 0; k < count; ++k) {
        const uint32_t* row = ScaledAcross(first + k);
        const uint64_t weight = weights[k];
        for (size_t i = 0; i < n; ++i) sums_[i] += weight * row[i];
      }
      for (size_t i = 0; i < n; ++i) out[i] = divide_(sums_[i]);
      return out;
    }
    uint32_t* __restrict sums = sums32_.data();
    const uint32_t* __restrict row0 = ScaledAcross(first);
    const uint32_t w0 = weights[0];
    if (count == 1) {
      for (size_t i = 0; i < n; ++i) sums[i] = w0 * row0[i];
    } else {
      const uint32_t* __restrict row1 = ScaledAcross(first + 1);
      const uint32_t w1 = weights[1];
      for (size_t i = 0; i < n; ++i) sums[i] = w0 * row0[i] + w1 * row1[i];
      for (int k = 2; k < count; ++k) {
        const uint32_t* __restrict row = ScaledAcross(first + k);
        const uint32_t weight = weights[k];
        for (size_t i = 0; i < n; ++i) sums[i] += weight * row[i];
      }
    }
    divide_.Fast(sums, n, out);
    return out;
  }

 private:
  const uint32_t* ScaledAcross(int s) {
    const size_t slot = static_cast<size_t>(s) % slots_;
    uint32_t* __restrict dst = scaled_.data() + slot * static_cast<size_t>(w_) * 3;
    if (slotRow_[slot] == s) return dst;
    slotRow_[slot] = s;
    const uint8_t* __restrict src = source_.Row(s);
    const int* __restrict firsts = across_.first.data();
    const uint32_t* __restrict weights = across_.weights.data();
    const int w = w_;
    if (across_.widest == 1) {
      // Each target pixel within one source pixel (growing by a whole factor
      // or more).
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = src + static_cast<size_t>(firsts[x]) * 3;
        const uint32_t weight = weights[x];
        dst[x * 3] = weight * p[0];
        dst[x * 3 + 1] = weight * p[1];
        dst[x * 3 + 2] = weight * p[2];
      }
      return dst;
    }
    for (int x = 0; x < w_; ++x) {
      const uint8_t* p = src + static_cast<size_t>(firsts[x]) * 3;
      const uint32_t* wx = weights + across_.weight[static_cast<size_t>(x)];
      uint32_t sum[3] = {0, 0, 0};
      for (int k = 0; k < across_.count[static_cast<size_t>(x)]; ++k, p += 3)
        for (int c = 0; c < 3; ++c) sum[c] += wx[k] * p[c];
      for (int c = 0; c < 3; ++c) dst[x * 3 + c] = sum[c];
    }
    return dst;
  }

  PictureRows& source_;
  int width_;
  int height_;
  int w_;
  int h_;
  RoundedDivision divide_;
  AreaTaps across_;
  AreaTaps down_;
  size_t slots_ = 1;
  std::vector<uint32_t> scaled_;  // the source rows scaled across, by slot
  std::vector<int> slotRow_;      // which source row each slot holds
  std::vector<uint64_t> sums_;
  std::vector<uint32_t> sums32_;
  std::vector<uint8_t> out_;
};


// Every other row of a picture: mode 13h shows each pixel row on two scan
// lines, and every other scan line is the card's picture.
class EveryOtherRow final : public PictureRows {
 public:
  explicit EveryOtherRow(PictureRows& source) : source_(source) {}
  int Width() const override { return source_.Width(); }
  int Height() const override { return source_.Height() / 2; }
  const uint8_t* Row(int y) override { return source_.Row(2 * y); }

 private:
  PictureRows& source_;
};

// The card's graphics composed a scan line at a time.
class ScanLineRows final : public PictureRows {
 public:
  explicit ScanLineRows(const vpc::Vga::GraphicsState& state)
      : state_(state), valid_(state.memory.size() >= 0x10000) {
    vpc::Vga::MakeScanLineColours(state.dac, state.pelMask, colours_);
  }
  int Width() const override { return valid_ ? static_cast<int>(vpc::Vga::kGraphicsWidth) : 0; }
  int Height() const override { return valid_ ? static_cast<int>(vpc::Vga::kDisplayLines) : 0; }
  const uint8_t* Row(int y) override {
    vpc::Vga::ComposeScanLine(state_.memory.data(), colours_, state_.register9, y, line_);
    return line_;
  }

 private:
  const vpc::Vga::GraphicsState& state_;
  bool valid_;
  vpc::Vga::ScanLineColours colours_;
  uint8_t line_[vpc::Vga::kGraphicsWidth * 3];
};

// A still's rows: the source's rows, and on top of them the size's.
class StillRowsOf final : public PictureRows {
 public:
  StillRowsOf(std::unique_ptr<PictureRows> source, StillSize size, bool textMode) : source_(std::move(source)) {
    top_ = source_.get();
    switch (size) {
      case StillSize::kCard:
        if (!textMode) {
          size_ = std::make_unique<EveryOtherRow>(*source_);
          top_ = size_.get();
        }
        break;
      case StillSize::k640x480:
      case StillSize::k1280x960:
        size_ = ScaleRowsByArea(*source_, size == StillSize::k640x480 ? 640 : 1280,
                                size == StillSize::k640x480 ? 480 : 960);
        top_ = size_.get();
        break;
    }
  }
  int Width() const override { return top_->Width(); }
  int Height() const override { return top_->Height(); }
  const uint8_t* Row(int y) override { return top_->Row(y); }

 private:
  std::unique_ptr<PictureRows> source_;
  std::unique_ptr<PictureRows> size_;
  PictureRows* top_;
};

}  // namespace

std::unique_ptr<PictureRows> ScaleRowsByArea(PictureRows& source, int w, int h) {
  return std::make_unique<AreaScaler>(source, w, h);
}

void ScaleByArea(const uint8_t* rgb, int width, int height, int w, int h, std::vector<uint8_t>& out) {
  out.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
  if (width <= 0 || height <= 0 || w <= 0 || h <= 0 || rgb == nullptr) return;
  WholePicture source(rgb, width, height);
  AreaScaler scaler(source, w, h);
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  for (int y = 0; y < h; ++y) std::memcpy(out.data() + static_cast<size_t>(y) * rowBytes, scaler.Row(y), rowBytes);
}

std::unique_ptr<PictureRows> StillRows(const StillSource& source, StillSize size) {
  if (source.graphics) return std::make_unique<StillRowsOf>(std::make_unique<ScanLineRows>(source.state), size, false);
  const vpc::Frame& frame = source.frame;
  const size_t rowBytes = static_cast<size_t>(std::max(frame.width, 0)) * 3;
  const bool valid =
      frame.width > 0 && frame.height > 0 && frame.rgb.size() >= rowBytes * static_cast<size_t>(frame.height);
  auto rows = std::make_unique<WholePicture>(frame.rgb.data(), valid ? frame.width : 0, valid ? frame.height : 0);
  return std::make_unique<StillRowsOf>(std::move(rows), size, frame.textMode);
}

bool SingleColour(const vpc::Frame& frame) {
  const size_t n = frame.rgb.size();
  for (size_t i = 3; i + 2 < n; i += 3)
    if (std::memcmp(frame.rgb.data() + i, frame.rgb.data(), 3) != 0) return false;
  return true;
}

}  // namespace hx

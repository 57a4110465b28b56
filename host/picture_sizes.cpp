// The sizes a still or a screenshot can take and the scaling between them
// (apart from the PNG files, so that the page's host shares them).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/pictures.h"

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
// source from t*m to (t+1)*m in units of 1/n source pixel. Each entry lists
// the source pixels it meets with their overlap (the overlaps add up to m).
struct Tap {
  int first;
  std::vector<uint32_t> weights;
};

std::vector<Tap> AreaTaps(int m, int n) {
  std::vector<Tap> taps(static_cast<size_t>(n));
  for (int t = 0; t < n; ++t) {
    int64_t lo = static_cast<int64_t>(t) * m;
    int64_t hi = lo + m;
    int first = static_cast<int>(lo / n);
    Tap& tap = taps[static_cast<size_t>(t)];
    tap.first = first;
    for (int s = first; s < m && static_cast<int64_t>(s) * n < hi; ++s) {
      int64_t a = std::max<int64_t>(lo, static_cast<int64_t>(s) * n);
      int64_t b = std::min<int64_t>(hi, static_cast<int64_t>(s + 1) * n);
      tap.weights.push_back(static_cast<uint32_t>(b - a));
    }
  }
  return taps;
}

}  // namespace

void ScaleByArea(const uint8_t* rgb, int width, int height, int w, int h, std::vector<uint8_t>& out) {
  out.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
  if (width <= 0 || height <= 0 || w <= 0 || h <= 0 || rgb == nullptr) return;
  const std::vector<Tap> across = AreaTaps(width, w);
  const std::vector<Tap> down = AreaTaps(height, h);
  // Rows scaled across first, kept unrounded (each sum is width times too big).
  std::vector<uint32_t> rows(static_cast<size_t>(height) * static_cast<size_t>(w) * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = rgb + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    uint32_t* dst = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    for (int x = 0; x < w; ++x) {
      const Tap& tap = across[static_cast<size_t>(x)];
      uint32_t sum[3] = {0, 0, 0};
      for (size_t k = 0; k < tap.weights.size(); ++k) {
        const uint8_t* p = src + static_cast<size_t>(tap.first + static_cast<int>(k)) * 3;
        for (int c = 0; c < 3; ++c) sum[c] += tap.weights[k] * p[c];
      }
      for (int c = 0; c < 3; ++c) dst[x * 3 + c] = sum[c];
    }
  }
  const uint64_t total = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  for (int y = 0; y < h; ++y) {
    const Tap& tap = down[static_cast<size_t>(y)];
    uint8_t* dst = out.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    for (int i = 0; i < w * 3; ++i) {
      uint64_t sum = 0;
      for (size_t k = 0; k < tap.weights.size(); ++k)
        sum += static_cast<uint64_t>(tap.weights[k]) *
               rows[static_cast<size_t>(tap.first + static_cast<int>(k)) * static_cast<size_t>(w) * 3 +
                    static_cast<size_t>(i)];
      dst[i] = static_cast<uint8_t>((sum + total / 2) / total);
    }
  }
}

bool SingleColour(const vpc::Frame& frame) {
  const size_t n = frame.rgb.size();
  for (size_t i = 3; i + 2 < n; i += 3)
    if (std::memcmp(frame.rgb.data() + i, frame.rgb.data(), 3) != 0) return false;
  return true;
}

}  // namespace hx

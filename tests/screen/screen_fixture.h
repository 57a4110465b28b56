// A machine for the screen tests, made current, with helpers to count
// retraces and to read the DAC and the composed picture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "machine/machine.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace screen_test {

inline uint8_t Widen(uint8_t c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); }

class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() : m(vpc::MachineConfig{}) { m.MakeCurrent(); }

  // Vertical retraces that began while `operation` ran.
  uint64_t RetracesDuring(const std::function<void()>& operation) {
    uint64_t before = m.vga().RetraceCount();
    operation();
    return m.vga().RetraceCount() - before;
  }

  std::vector<uint8_t> DacCopy() {
    const uint8_t* d = m.vga().Dac();
    return std::vector<uint8_t>(d, d + 768);
  }

  uint8_t* Vram() { return m.At(0xA0000); }

  // The RGB of scan line s, pixel x of a 320-wide frame.
  static const uint8_t* PixelOf(const vpc::Frame& f, int x, int s) {
    return f.rgb.data() + (static_cast<size_t>(s) * f.width + x) * 3;
  }

  vpc::Machine m;
};

// A picture in the program's run-length form: header with the last column
// and row, the packets, the 0Ch marker and a palette whose bytes run 0..255.
inline std::vector<uint8_t> MakePcx(uint16_t xmax, uint16_t ymax, const std::vector<uint8_t>& packets) {
  std::vector<uint8_t> p(128 + packets.size() + 1 + 768, 0);
  p[0] = 0x0A;
  p[1] = 5;
  p[2] = 1;
  p[3] = 8;
  p[8] = static_cast<uint8_t>(xmax);
  p[9] = static_cast<uint8_t>(xmax >> 8);
  p[10] = static_cast<uint8_t>(ymax);
  p[11] = static_cast<uint8_t>(ymax >> 8);
  p[65] = 1;
  p[66] = static_cast<uint8_t>(xmax + 1);
  p[67] = static_cast<uint8_t>((xmax + 1) >> 8);
  size_t at = 128;
  for (uint8_t b : packets) p[at++] = b;
  p[at++] = 0x0C;
  for (int i = 0; i < 768; ++i) p[at++] = static_cast<uint8_t>(i);
  return p;
}

}  // namespace screen_test

// The IT block compression of sample data, 8- and 16-bit, with single or
// double delta summing.
#include "player/loading/it.h"

namespace {

// Reads the bit stream of one block, lowest bit first, through a window of
// up to 64 bits filled a byte at a time.
struct BitReader {
  const uint8_t* data;
  uint32_t bytes;
  uint32_t next = 0;    // the next byte to enter the window
  uint64_t window = 0;  // the stream's next `held` bits, the first lowest
  uint32_t held = 0;

  // The next `width` bits (1 to 32); false when the block's data run out.
  bool Read(uint32_t width, uint32_t& value) {
    if (held < width) {
      while (held <= 56 && next < bytes) {
        window |= static_cast<uint64_t>(data[next++]) << held;
        held += 8;
      }
      if (held < width) return false;
    }
    value = static_cast<uint32_t>(window & ((uint64_t{1} << width) - 1));
    window >>= width;
    held -= width;
    return true;
  }
};

// The format's three ways of changing the width: below 7 bits a code of
// the lowest value followed by the new width in a few bits; from 7 bits to
// the largest but one, values just around the middle; at the largest, the
// top bit set and the new width below it.
struct Widths {
  uint32_t largest;      // 9 or 17
  uint32_t shortBits;    // bits of the new width after the low-width code: 3 or 4
  uint32_t middleRange;  // codes around the middle: 8 or 16
  uint32_t fullMask;     // 0xFF or 0xFFFF
};

}  // namespace

bool DecodeItBlock(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t count, bool sixteenBit,
                   bool doubleDelta) {
  const Widths w = sixteenBit ? Widths{17, 4, 16, 0xFFFF} : Widths{9, 3, 8, 0xFF};
  BitReader bits{in, inBytes};
  uint32_t width = w.largest;
  // Sums kept modulo 2^32: only their low 8 or 16 bits are the sample.
  uint32_t d1 = 0;
  uint32_t d2 = 0;
  const uint32_t valueBits = w.largest - 1;  // 8 or 16
  for (uint32_t i = 0; i < count;) {
    uint32_t v = 0;
    if (width == 0 || width > w.largest) return false;
    if (!bits.Read(width, v)) return false;
    if (width < 7) {
      if (v == 1u << (width - 1)) {
        uint32_t next = 0;
        if (!bits.Read(w.shortBits, next)) return false;
        ++next;
        width = next < width ? next : next + 1;
        continue;
      }
    } else if (width < w.largest) {
      const uint32_t border = (w.fullMask >> (w.largest - width)) - w.middleRange / 2;
      if (v > border && v <= border + w.middleRange) {
        const uint32_t next = v - border;
        width = next < width ? next : next + 1;
        continue;
      }
    } else {
      if (v & (1u << valueBits)) {
        width = (v + 1) & 0xFF;
        continue;
      }
    }
    // A sample's change, sign-extended from the width it was written in.
    int32_t delta;
    const uint32_t signBits = width < valueBits ? width : valueBits;
    const uint32_t masked = v & ((1u << signBits) - 1);
    delta = (masked & (1u << (signBits - 1))) ? static_cast<int32_t>(masked) - static_cast<int32_t>(1u << signBits)
                                              : static_cast<int32_t>(masked);
    d1 += static_cast<uint32_t>(delta);
    d2 += d1;
    const uint32_t value = doubleDelta ? d2 : d1;
    if (sixteenBit) {
      out[2 * i] = static_cast<uint8_t>(value);
      out[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    } else {
      out[i] = static_cast<uint8_t>(value);
    }
    ++i;
  }
  return true;
}

// The XM reader: song variables, orders, patterns of their own lengths,
// instruments with note maps and envelopes, and delta-coded samples.
#pragma once

#include <cstdint>

#include "player/loading/song.h"

// Effects that keep a parameter of their own, per channel (the loader's
// state holds them while patterns are converted).
constexpr int kXmMemorySlots = 15;

// Reads the XM module whose first bytes are in headerBuffer; reports through
// loadError and the song.
void ReadXM();

// One cell as the file stores it: note 0 none, 1..96, 97 key off;
// instrument 1-based, 0 none; the volume-column byte; effect 0..35 and its
// parameter.
struct XmCell {
  uint8_t note;
  uint8_t instrument;
  uint8_t volume;
  uint8_t effect;
  uint8_t param;
};

// Per channel, the last nonzero parameter of each effect that keeps its
// own: a zero parameter takes it at load time, as the tracker would when
// playing. Cleared at the start of a load.
void ClearXmEffectMemory();

// Converts one file cell of channel `channel` into the player's cell
// (notes, 0-based instrument, volume or volume-column command, effect code
// and parameter).
void ConvertXmCell(int channel, const XmCell& in, Cell* out);

// Converts the `length` bytes of raw XM pattern data at the start of
// TransferBuffer, a pattern of `rows` rows over `channels` channels, into
// packed rows at patternWritePointer. Sets loadError to 3 and stops when a
// row would reach patternLimit. Returns false then.
bool ConvertXmPattern(uint16_t length, uint16_t rows, uint16_t channels);

// Delta decoding in place, continuing from *previous (the last value of
// the piece before): 8-bit bytes, or 16-bit little-endian words (n even).
void DecodeDelta8(uint8_t* data, uint32_t n, uint8_t* previous);
void DecodeDelta16(uint8_t* data, uint32_t n, uint16_t* previous);

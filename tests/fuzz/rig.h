// The machine the fuzz targets share, returned to power-on between inputs,
// and what the targets check on the player's song.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/machine.h"

namespace fuzz {

constexpr uint16_t kCardBase = 0x220;
constexpr uint8_t kCardIrq = 5;
constexpr uint8_t kCardDma = 1;

// Reports a broken invariant and aborts (a finding for the fuzzer).
[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// The one machine (card at 220h, line 5, DMA 1), made on first use.
vpc::Machine& SharedMachine();
// Power-on for the next input: machine and player as new, the bytes offered
// as the module file.
vpc::Machine& Begin(const uint8_t* data, size_t size);
// How an input is uploaded: by DMA, or by programmed I/O for one size in 64
// when its samples take at most kPioCardBytes of card memory (programmed I/O
// costs five port writes a byte, and a reader may upload far more than the
// file holds: a cut MOD's missing sample bytes are zeros). Finding that out
// takes a load by DMA first; the machine is powered on again after it.
constexpr uint32_t kPioCardBytes = 0x10000;
bool UploadsByDma(const uint8_t* data, size_t size);
// Loads the offered file (by DMA or programmed I/O) and returns the result.
uint8_t LoadInput(bool useDma);

// The song's two blocks, as linear address ranges (size 0: none).
struct Range {
  uint32_t start = 0;
  uint32_t size = 0;
  bool Holds(uint32_t address, uint32_t bytes = 1) const {
    return address >= start && bytes <= size && address - start <= size - bytes;
  }
};
Range InstrumentBlock();
Range PatternBlock();

// Walks what a load left: every packed pattern's rows inside the pattern
// block, every record inside the instrument block, every sample inside card
// memory, the counts inside their limits.
void CheckSong();

}  // namespace fuzz

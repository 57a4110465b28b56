// The plain types and constants that the program and the PC it runs on
// share: interrupt vectors, far pointers, the fixed memory segments and the
// DOS error codes.
#pragma once

#include <cstdint>

// An interrupt handler. It runs with interrupts disabled; returning from it is
// the return from the interrupt (the flag is restored as it was).
using InterruptHandler = void (*)(void* context);

struct InterruptVector {
  InterruptHandler handler;
  void* context;
};

struct FarPtr {
  uint16_t offset;
  uint16_t segment;
};

// Linear address of a far pointer (segment x 16 + offset).
inline uint32_t FarToLinear(FarPtr p) { return (static_cast<uint32_t>(p.segment) << 4) + p.offset; }
// The same address with the offset below 16.
inline FarPtr NormaliseFar(FarPtr p) {
  uint32_t lin = FarToLinear(p);
  return FarPtr{static_cast<uint16_t>(lin & 0x0F), static_cast<uint16_t>(lin >> 4)};
}
inline FarPtr LinearToFar(uint32_t linear) {
  return FarPtr{static_cast<uint16_t>(linear & 0x0F), static_cast<uint16_t>(linear >> 4)};
}

// Segments of fixed use.
constexpr uint16_t kVideoSegment = 0xA000;     // VGA graphics memory, 64 KiB
constexpr uint16_t kTextSegment = 0xB800;      // text mode, 80 x 25 cells
constexpr uint16_t kTransferSegment = 0x9000;  // TransferBuffer, 64 KiB

// DOS error codes as int 21h reports them.
constexpr uint16_t kDosOk = 0;
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosAccessDenied = 5;
constexpr uint16_t kDosInvalidHandle = 6;
constexpr uint16_t kDosMcbDestroyed = 7;
constexpr uint16_t kDosInsufficientMemory = 8;
constexpr uint16_t kDosInvalidBlock = 9;

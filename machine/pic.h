// The two cascaded 8259 interrupt controllers (master 20h/21h, slave A0h/A1h).
#pragma once

#include <cstdint>

#include "machine/io.h"

namespace vpc {

class Machine;

class Pic : public IoDevice {
 public:
  explicit Pic(Machine& machine);
  void Reset();  // BIOS start state: lines 0, 1 and 2 unmasked, the rest masked

  // A device raises line 0..15 (edge: one request per line is remembered).
  void Raise(int line);
  // The highest-priority request that is unmasked and not blocked by a line in
  // service, or -1.
  int Pending() const;
  // Acknowledges the pending request: it moves to in-service. Returns the line.
  int Acknowledge();
  // The vector a line delivers to.
  static uint8_t VectorOf(int line) { return static_cast<uint8_t>(line < 8 ? 0x08 + line : 0x70 + (line - 8)); }

  uint16_t Mask() const { return static_cast<uint16_t>(mask_[0] | (mask_[1] << 8)); }
  uint16_t Requests() const { return static_cast<uint16_t>(irr_[0] | (irr_[1] << 8)); }
  uint16_t InService() const { return static_cast<uint16_t>(isr_[0] | (isr_[1] << 8)); }
  bool AnyPending() const { return pendingCache_; }

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

 private:
  void Update();
  int Highest(int chip) const;
  Machine& machine_;
  uint8_t irr_[2] = {0, 0};
  uint8_t isr_[2] = {0, 0};
  uint8_t mask_[2] = {0xF8, 0xFF};
  static constexpr int kCascadeLine = 2;
  static constexpr uint8_t kCascadeBit = 1u << kCascadeLine;
  bool pendingCache_ = false;
  int pendingLine_ = -1;
};

}  // namespace vpc

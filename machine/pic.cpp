#include "machine/pic.h"

#include <bit>

#include "machine/machine.h"

namespace vpc {

Pic::Pic(Machine& machine) : machine_(machine) { Reset(); }

void Pic::Reset() {
  irr_[0] = irr_[1] = 0;
  isr_[0] = isr_[1] = 0;
  mask_[0] = 0xF8;  // timer, keyboard and the cascade open
  mask_[1] = 0xFF;
  Update();
}

void Pic::Raise(int line) {
  if (line < 0 || line > 15) return;
  irr_[line >> 3] |= static_cast<uint8_t>(1u << (line & 7));
  Update();
}

namespace {

// The lines of a chip that in-service lines leave through: those of higher
// priority (lower number) than the highest-priority line in service.
inline uint8_t NotBlocked(uint8_t inService) {
  return inService ? static_cast<uint8_t>((inService & -inService) - 1) : 0xFF;
}

}  // namespace

// The highest-priority line of one chip that may be delivered: requested,
// unmasked and of higher priority than anything in service.
int Pic::Highest(int chip) const {
  const uint8_t ready = static_cast<uint8_t>(irr_[chip] & ~mask_[chip] & NotBlocked(isr_[chip]));
  return ready ? std::countr_zero(ready) : -1;
}

int Pic::Pending() const {
  // Master priorities 0, 1, then the slave's lines on input 2, then 3..7. A
  // slave line in service still lets higher slave lines through only in
  // special mask mode; here the cascade input blocks like any line.
  uint8_t ready = static_cast<uint8_t>(irr_[0] & ~kCascadeBit);
  const int slave = Highest(1);
  if (slave >= 0) ready |= kCascadeBit;
  ready = static_cast<uint8_t>(ready & ~mask_[0] & NotBlocked(isr_[0]));
  if (!ready) return -1;
  const int line = std::countr_zero(ready);
  return line == kCascadeLine ? 8 + slave : line;
}

void Pic::Update() {
  pendingLine_ = Pending();
  pendingCache_ = pendingLine_ >= 0;
}

int Pic::Acknowledge() {
  int line = pendingLine_;
  if (line < 0) return -1;
  if (line < 8) {
    irr_[0] &= static_cast<uint8_t>(~(1u << line));
    isr_[0] |= static_cast<uint8_t>(1u << line);
  } else {
    int s = line - 8;
    irr_[1] &= static_cast<uint8_t>(~(1u << s));
    isr_[1] |= static_cast<uint8_t>(1u << s);
    isr_[0] |= kCascadeBit;  // the cascade input is in service too
  }
  Update();
  return line;
}

uint8_t Pic::In8(uint16_t port) {
  switch (port) {
    case 0x21: return mask_[0];
    case 0xA1: return mask_[1];
    case 0x20: return irr_[0];
    case 0xA0: return irr_[1];
    default: return 0xFF;
  }
}

void Pic::Out8(uint16_t port, uint8_t value) {
  int chip = (port & 0x80) ? 1 : 0;
  if (port & 1) {
    mask_[chip] = value;
  } else if ((value & 0xE0) == 0x20) {
    // Non-specific end of interrupt: the highest line in service (the
    // lowest bit set) ends.
    isr_[chip] &= static_cast<uint8_t>(isr_[chip] - 1);
  } else if ((value & 0xE0) == 0x60) {
    isr_[chip] &= static_cast<uint8_t>(~(1u << (value & 7)));  // specific
  }
  // Initialisation words and read-register commands are accepted and ignored.
  Update();
  (void)machine_;
}

}  // namespace vpc

#include "machine/pic.h"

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

// The highest-priority line of one chip that may be delivered: requested,
// unmasked and of higher priority than anything in service.
int Pic::Highest(int chip) const {
  uint8_t ready = static_cast<uint8_t>(irr_[chip] & ~mask_[chip]);
  for (int i = 0; i < 8; ++i) {
    if (isr_[chip] & (1u << i)) return -1;  // this and lower priorities wait
    if (ready & (1u << i)) return i;
  }
  return -1;
}

int Pic::Pending() const {
  // Master priorities 0, 1, then the slave's lines on input 2, then 3..7.
  for (int i = 0; i < 8; ++i) {
    if (isr_[0] & (1u << i)) {
      // A slave line in service still lets higher slave lines through
      // only in special mask mode; here the cascade input blocks like any line.
      return -1;
    }
    bool masked = mask_[0] & (1u << i);
    if (i == 2) {
      if (masked) continue;
      int s = Highest(1);
      if (s >= 0) return 8 + s;
      continue;
    }
    if (!masked && (irr_[0] & (1u << i))) return i;
  }
  return -1;
}

void Pic::Update() { pendingCache_ = Pending() >= 0; }

int Pic::Acknowledge() {
  int line = Pending();
  if (line < 0) return -1;
  if (line < 8) {
    irr_[0] &= static_cast<uint8_t>(~(1u << line));
    isr_[0] |= static_cast<uint8_t>(1u << line);
  } else {
    int s = line - 8;
    irr_[1] &= static_cast<uint8_t>(~(1u << s));
    isr_[1] |= static_cast<uint8_t>(1u << s);
    isr_[0] |= 0x04;  // the cascade input is in service too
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
    // Non-specific end of interrupt: the highest line in service ends.
    for (int i = 0; i < 8; ++i) {
      if (isr_[chip] & (1u << i)) {
        isr_[chip] &= static_cast<uint8_t>(~(1u << i));
        break;
      }
    }
  } else if ((value & 0xE0) == 0x60) {
    isr_[chip] &= static_cast<uint8_t>(~(1u << (value & 7)));  // specific
  }
  // Initialisation words and read-register commands are accepted and ignored.
  Update();
  (void)machine_;
}

}  // namespace vpc

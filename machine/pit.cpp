#include "machine/pit.h"

#include "machine/machine.h"

namespace vpc {

Pit::Pit(Machine& machine) : machine_(machine) {
  tick_.callback = &Pit::OnTick;
  tick_.owner = this;
}

void Pit::Reset() {
  divisor_ = 0;
  expectHigh_ = false;
  Restart();
}

Nanos Pit::Period() const { return static_cast<Nanos>(Divisor()) * 1000000000ull / kInputHz; }

namespace {
// Nanoseconds of a count of input-clock ticks, exact for any count.
Nanos TicksToNanos(uint64_t ticks) {
  return ticks / Pit::kInputHz * 1000000000ull + (ticks % Pit::kInputHz) * 1000000000ull / Pit::kInputHz;
}
}  // namespace

// Periods are counted exactly in input-clock ticks since the divisor was
// loaded, so long runs keep the true rate (divisor 1193: 1000.15 a second).
void Pit::Restart() {
  startTime_ = machine_.Now();
  phaseTicks_ = Divisor();
  machine_.Clock().Arm(tick_, startTime_ + TicksToNanos(phaseTicks_));
}

void Pit::OnTick(void* self, Nanos) {
  auto* pit = static_cast<Pit*>(self);
  pit->machine_.pic().Raise(0);
  pit->phaseTicks_ += pit->Divisor();
  pit->machine_.Clock().Arm(pit->tick_, pit->startTime_ + TicksToNanos(pit->phaseTicks_));
}

uint8_t Pit::In8(uint16_t) { return 0xFF; }

void Pit::Out8(uint16_t port, uint8_t value) {
  if (port == 0x43) {
    if ((value >> 6) == 0) expectHigh_ = false;  // channel 0 command: low byte next
    return;
  }
  if (port != 0x40) return;
  if (!expectHigh_) {
    latchLow_ = value;
    expectHigh_ = true;
  } else {
    divisor_ = static_cast<uint16_t>(latchLow_ | (value << 8));
    expectHigh_ = false;
    Restart();
  }
}

}  // namespace vpc

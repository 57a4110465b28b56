// 8253/8254 timer, channel 0 (ports 40h and 43h), input clock 1 193 182 Hz.
#pragma once

#include <cstdint>

#include "machine/io.h"
#include "machine/scheduler.h"

namespace vpc {

class Machine;

class Pit : public IoDevice {
 public:
  static constexpr uint64_t kInputHz = 1193182;
  explicit Pit(Machine& machine);
  void Reset();  // divisor 65536, running

  uint32_t Divisor() const { return divisor_ == 0 ? 65536u : divisor_; }
  Nanos Period() const;

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

 private:
  static void OnTick(void* self, Nanos due);
  void Restart();
  Machine& machine_;
  Event tick_;
  uint16_t divisor_ = 0;
  uint16_t latchLow_ = 0;
  bool expectHigh_ = false;
  uint64_t phaseTicks_ = 0;  // input-clock ticks since start, for exact periods
  Nanos startTime_ = 0;
};

}  // namespace vpc

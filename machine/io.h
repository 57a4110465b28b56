// The I/O bus: devices answer the port ranges they map.
#pragma once

#include <cstdint>

namespace vpc {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t In8(uint16_t port) = 0;
  virtual void Out8(uint16_t port, uint8_t value) = 0;
  // Word access: by default the low byte at the port, the high byte at port + 1.
  virtual uint16_t In16(uint16_t port) {
    uint8_t lo = In8(port);
    return static_cast<uint16_t>(lo | (In8(static_cast<uint16_t>(port + 1)) << 8));
  }
  virtual void Out16(uint16_t port, uint16_t value) {
    Out8(port, static_cast<uint8_t>(value));
    Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  }
  // Once read, the port reads the same and the device stays as it is
  // until a scheduled event runs or the device is written: further reads
  // in between may be passed over.
  virtual bool ReadsHold(uint16_t /*port*/) const { return false; }
};

}  // namespace vpc

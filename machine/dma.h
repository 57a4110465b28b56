// The two 8237 DMA controllers: channels 0-3 move bytes, 4-7 move words.
#pragma once

#include <cstdint>

#include "machine/io.h"
#include "machine/scheduler.h"

namespace vpc {

class Machine;

// A device that takes data from memory over a DMA channel.
class DmaClient {
 public:
  virtual ~DmaClient() = default;
  // Bytes moved so far arrive here in order (for a word channel, whole words).
  virtual void DmaWrite(const uint8_t* data, uint32_t bytes) = 0;
  // The channel reached terminal count.
  virtual void DmaTerminalCount() = 0;
};

class Dma : public IoDevice {
 public:
  explicit Dma(Machine& machine);
  void Reset();

  // The device raises its request on a channel; the transfer proceeds at
  // `bytesPerSecond` while the channel is programmed and unmasked, until
  // terminal count. A request on a channel nobody programmed simply waits.
  void Request(int channel, DmaClient* client, double bytesPerSecond);
  // The device drops its request (a transfer in progress stops where it is).
  void Release(int channel);

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

 private:
  Machine& machine_;
};

}  // namespace vpc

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
  // The status registers: their terminal counts, cleared by a read, and
  // their requests change only with a transfer's steps or a write.
  bool ReadsHold(uint16_t port) const override { return port == kStatus0 || port == kStatus1; }
  static constexpr uint16_t kStatus0 = 0x08, kStatus1 = 0xD0;
  void Out8(uint16_t port, uint8_t value) override;

  // State for tests and tools.
  struct ChannelView {
    uint32_t linearAddress;  // where the next unit comes from
    uint16_t currentCount;   // units left, minus one
    bool masked;
    bool terminalCount;  // status bit not yet read
    bool running;
  };
  ChannelView View(int channel) const;

 private:
  struct Channel {
    Dma* dma = nullptr;
    int number = 0;
    uint16_t baseAddress = 0;
    uint16_t currentAddress = 0;
    uint16_t baseCount = 0;
    uint16_t currentCount = 0;
    uint8_t page = 0;
    uint8_t mode = 0;
    bool masked = true;
    bool requested = false;
    DmaClient* client = nullptr;
    double bytesPerSecond = 0;
    // Pacing of the transfer in progress.
    Event event;
    Nanos startTime = 0;
    uint64_t unitsSinceStart = 0;
  };
  struct Controller {
    bool flipFlop = false;      // false: the next byte is the low one
    uint8_t terminalCount = 0;  // status bits 0-3
    uint8_t command = 0;
    uint8_t temporary = 0;
  };

  static void OnEvent(void* owner, Nanos due);
  Controller& ControllerOf(int channel) { return controllers_[channel >> 2]; }
  bool Ready(const Channel& c) const;
  void Update(Channel& c);  // starts or stops pacing as the state says
  void Step(Channel& c, Nanos due);
  uint32_t Linear(const Channel& c) const;
  Nanos DueAfter(const Channel& c, uint64_t units) const;
  void ControllerOut(int controller, int index, uint8_t value);
  uint8_t ControllerIn(int controller, int index);

  Machine& machine_;
  Channel channels_[8];
  Controller controllers_[2];
  uint8_t pageScratch_[16] = {};
};

}  // namespace vpc

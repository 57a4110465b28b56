// A minimal stand-in for the sound card, for tests of the code that programs
// it: register select and data ports, card memory through 43h/44h and the
// data port, and DMA uploads through register 41h/42h. It records every
// register write. Voices, timers and sound are not modelled.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/dma.h"
#include "machine/io.h"
#include "machine/zeroed.h"

namespace vpc {
class Machine;
}

namespace testing_support {

class FakeCard : public vpc::IoDevice, public vpc::DmaClient {
 public:
  // Maps itself at `base` on the machine. `dmaChannel` is the channel the
  // card is wired to answer on (-1: the latch decides).
  FakeCard(vpc::Machine& machine, uint16_t base);

  vpc::ZeroedBytes dram = vpc::ZeroedBytes(1 << 20);
  struct RegisterWrite {
    uint8_t voice;
    uint8_t reg;
    uint16_t value;
    bool word;
  };
  std::vector<RegisterWrite> writes;
  int dmaStarts = 0;
  int dmaCompletions = 0;
  uint8_t dmaLatch = 0;  // latch code last written
  uint8_t irqLatch = 0;

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;
  void Out16(uint16_t port, uint16_t value) override;
  void DmaWrite(const uint8_t* data, uint32_t bytes) override;
  void DmaTerminalCount() override;

 private:
  void WriteRegister(uint8_t reg, uint16_t value, bool word);
  int DmaChannel() const;
  uint32_t DramAddress() const { return (static_cast<uint32_t>(regs_[0x44] & 0x0F) << 16) | regs_[0x43]; }

  vpc::Machine& machine_;
  uint16_t base_;
  uint8_t select_ = 0;
  uint8_t voice_ = 0;
  uint8_t mix_ = 0;
  uint16_t regs_[256] = {};
  uint32_t dmaAddress_ = 0;  // next card byte of the DMA in progress
  uint8_t dmaControl_ = 0;
  bool dmaPending_ = false;
  int dmaChannel_ = -1;
};

}  // namespace testing_support

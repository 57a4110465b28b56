/*
 * Answers a sound card's ports and memory for tests. Code selects a register and writes it through
 * the data ports; the card logs the write, then stores it. Writing register 41h with bit 0 set
 * requests a DMA transfer on the latched channel: DmaWrite stores the bytes in card memory, and
 * DmaTerminalCount leaves a completion pending until register 41h is read.
 */
#include "tests/support/fake_card.h"

#include "machine/machine.h"

namespace testing_support {

namespace {
const int kDmaChannelOfCode[8] = {-1, 1, 3, 5, 6, 7, -1, -1};
}

FakeCard::FakeCard(vpc::Machine& machine, uint16_t base) : machine_(machine), base_(base) {
  machine.MapPorts(base, 0x10, this);
  machine.MapPorts(static_cast<uint16_t>(base + 0x100), 0x10, this);
}

int FakeCard::DmaChannel() const { return kDmaChannelOfCode[dmaLatch & 7]; }

uint8_t FakeCard::In8(uint16_t port) {
  uint16_t off = static_cast<uint16_t>(port - base_);
  switch (off) {
    case 0x000: return mix_;
    case 0x006: return dmaPending_ ? 0x80 : 0x00;
    case 0x105:
      if (select_ == 0x41) {
        // Bit 6 reads as the pending completion, not as written, and the read clears it: after a
        // transfer started with 21h, the first read gives 60h and the next 20h.
        uint8_t v = static_cast<uint8_t>((dmaControl_ & 0xBF) | (dmaPending_ ? 0x40 : 0));
        dmaPending_ = false;
        return v;
      }
      return static_cast<uint8_t>(regs_[select_]);
    case 0x107: return dram[DramAddress()];
    default: return 0xFF;
  }
}

void FakeCard::Out8(uint16_t port, uint8_t value) {
  uint16_t off = static_cast<uint16_t>(port - base_);
  switch (off) {
    case 0x000: mix_ = value; break;
    case 0x00B:
      // One port serves both latches, and bit 6 of the last mix write picks which, so the mix
      // write must come first.
      if (mix_ & 0x40) {
        irqLatch = value;
      } else {
        dmaLatch = value;
      }
      break;
    case 0x102: voice_ = value; break;
    case 0x103: select_ = value; break;
    case 0x104: WriteRegister(select_, static_cast<uint16_t>((regs_[select_] & 0xFF00) | value), true); break;
    case 0x105: WriteRegister(select_, value, false); break;
    case 0x107: dram[DramAddress()] = value; break;
    default: break;
  }
}

void FakeCard::Out16(uint16_t port, uint16_t value) {
  // Kept whole so that the log gets one word write; split, it would arrive as two byte writes.
  if (static_cast<uint16_t>(port - base_) == 0x104) {
    WriteRegister(select_, value, true);
    return;
  }
  Out8(port, static_cast<uint8_t>(value));
  Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

void FakeCard::WriteRegister(uint8_t reg, uint16_t value, bool word) {
  writes.push_back(RegisterWrite{voice_, reg, value, word});
  regs_[reg] = value;
  if (reg == 0x41) {
    uint8_t v = static_cast<uint8_t>(value);
    dmaControl_ = v;
    int channel = DmaChannel();
    if (v & 1) {
      ++dmaStarts;
      uint32_t a = static_cast<uint32_t>(regs_[0x42]) << 4;
      // The low 18 bits are doubled and the top two kept: 5000h in register 42h gives 50000h, then
      // 40000h + 20000h = 60000h.
      if (v & 0x04) a = (a & 0xC0000) | ((a & 0x3FFFF) << 1);
      dmaAddress_ = a;
      dmaChannel_ = channel;
      if (channel >= 0) machine_.dma().Request(channel, this, machine_.Config().dmaBytesPerSecond);
    } else if (dmaChannel_ >= 0) {
      machine_.dma().Release(dmaChannel_);
      dmaChannel_ = -1;
    }
  }
}

void FakeCard::DmaWrite(const uint8_t* data, uint32_t bytes) {
  bool sixteen = (dmaControl_ & 0x40) != 0;
  bool invert = (dmaControl_ & 0x80) != 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    uint8_t b = data[i];
    // In 16-bit data only the high byte, at the odd address, holds the sign bit to flip.
    if (invert && (!sixteen || (dmaAddress_ & 1))) b ^= 0x80;
    dram[dmaAddress_ & 0xFFFFF] = b;
    ++dmaAddress_;
  }
}

void FakeCard::DmaTerminalCount() {
  ++dmaCompletions;
  dmaPending_ = true;
  dmaControl_ = static_cast<uint8_t>(dmaControl_ & ~1);
  if (dmaChannel_ >= 0) machine_.dma().Release(dmaChannel_);
  dmaChannel_ = -1;
}

}  // namespace testing_support

// Two 8237 DMA controllers. Channels 0-3 move bytes within a 64 KiB page;
// channels 4-7 move words within a 128 KiB page (their address register
// counts words, the page register's bit 0 is not used).
//
// A channel moves data from memory to its device while it is unmasked,
// programmed for a memory-to-device transfer and requested by the device,
// one unit after the other at the rate the device asked for. At terminal
// count the channel's status bit is set (cleared when the status register is
// read), the channel masks itself unless it auto-initialises, and the device
// is told.
#include "machine/dma.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "machine/machine.h"

namespace vpc {

namespace {

// Units moved per pacing event at most, as the configuration says.
uint32_t ChunkUnits(const MachineConfig& config) {
  return std::clamp<uint32_t>(config.dmaStepUnits, 1, kMaxDmaStepUnits);
}

int PageChannel(uint16_t port) {
  switch (port) {
    case 0x87: return 0;
    case 0x83: return 1;
    case 0x81: return 2;
    case 0x82: return 3;
    case 0x8F: return 4;
    case 0x8B: return 5;
    case 0x89: return 6;
    case 0x8A: return 7;
    default: return -1;
  }
}

constexpr uint8_t kModeTransferMask = 0x0C;
constexpr uint8_t kModeMemoryToDevice = 0x08;
constexpr uint8_t kModeAutoInit = 0x10;
constexpr uint8_t kModeDecrement = 0x20;

}  // namespace

Dma::Dma(Machine& machine) : machine_(machine) {
  for (int i = 0; i < 8; ++i) {
    channels_[i].dma = this;
    channels_[i].number = i;
    channels_[i].event.callback = &Dma::OnEvent;
    channels_[i].event.owner = &channels_[i];
  }
}

void Dma::Reset() {
  for (Channel& c : channels_) {
    machine_.Clock().Disarm(c.event);
    c.baseAddress = c.currentAddress = 0;
    c.baseCount = c.currentCount = 0;
    c.page = 0;
    c.mode = 0;
    c.masked = true;
    c.requested = false;
    c.client = nullptr;
    c.bytesPerSecond = 0;
    c.unitsSinceStart = 0;
  }
  for (Controller& k : controllers_) k = Controller{};
  for (uint8_t& p : pageScratch_) p = 0;
}

Dma::ChannelView Dma::View(int channel) const {
  const Channel& c = channels_[channel & 7];
  const Controller& k = controllers_[(channel & 7) >> 2];
  return ChannelView{Linear(c), c.currentCount, c.masked, ((k.terminalCount >> (channel & 3)) & 1) != 0, c.event.armed};
}

// ---------------------------------------------------------------- device side

void Dma::Request(int channel, DmaClient* client, double bytesPerSecond) {
  if (channel < 0 || channel > 7) return;
  Channel& c = channels_[channel];
  c.client = client;
  c.bytesPerSecond = bytesPerSecond > 0 ? bytesPerSecond : machine_.Config().dmaBytesPerSecond;
  bool was = c.requested;
  c.requested = true;
  if (!was) c.unitsSinceStart = 0;
  Update(c);
}

void Dma::Release(int channel) {
  if (channel < 0 || channel > 7) return;
  Channel& c = channels_[channel];
  c.requested = false;
  Update(c);
}

// ---------------------------------------------------------------- transfer

bool Dma::Ready(const Channel& c) const {
  return c.requested && c.client != nullptr && !c.masked && (c.mode & kModeTransferMask) == kModeMemoryToDevice &&
         c.bytesPerSecond > 0;
}

uint32_t Dma::Linear(const Channel& c) const {
  if (c.number >= 4) {
    return (static_cast<uint32_t>(c.page & 0xFE) << 16) | (static_cast<uint32_t>(c.currentAddress) << 1);
  }
  return (static_cast<uint32_t>(c.page) << 16) | c.currentAddress;
}

Nanos Dma::DueAfter(const Channel& c, uint64_t units) const {
  double unitBytes = c.number >= 4 ? 2.0 : 1.0;
  double ns = std::floor(static_cast<double>(units) * unitBytes * 1e9 / c.bytesPerSecond);
  return c.startTime + static_cast<Nanos>(ns);
}

void Dma::Update(Channel& c) {
  Scheduler& clock = machine_.Clock();
  if (!Ready(c)) {
    clock.Disarm(c.event);
    return;
  }
  if (c.event.armed) return;
  c.startTime = clock.Now();
  c.unitsSinceStart = 0;
  uint32_t left = static_cast<uint32_t>(c.currentCount) + 1;
  const uint32_t most = ChunkUnits(machine_.Config());
  uint32_t chunk = left < most ? left : most;
  clock.Arm(c.event, DueAfter(c, chunk));
}

void Dma::OnEvent(void* owner, Nanos due) {
  auto* c = static_cast<Channel*>(owner);
  c->dma->Step(*c, due);
}

void Dma::Step(Channel& c, Nanos) {
  if (!Ready(c)) return;
  uint32_t left = static_cast<uint32_t>(c.currentCount) + 1;
  const uint32_t most = ChunkUnits(machine_.Config());
  uint32_t units = left < most ? left : most;
  uint32_t unitBytes = c.number >= 4 ? 2 : 1;
  uint8_t data[kMaxDmaStepUnits * 2];
  const uint32_t first = Linear(c);
  if ((c.mode & kModeDecrement) == 0 && c.currentAddress + units <= 0x10000u &&
      first + units * unitBytes <= Machine::kMemorySize) {
    // Upward inside the page and inside memory: one copy.
    std::memcpy(data, machine_.At(first), units * unitBytes);
    c.currentAddress = static_cast<uint16_t>(c.currentAddress + units);
    c.currentCount = static_cast<uint16_t>(c.currentCount - units);
  } else {
    for (uint32_t i = 0; i < units; ++i) {
      uint32_t at = Linear(c);
      for (uint32_t b = 0; b < unitBytes; ++b) data[i * unitBytes + b] = *machine_.At(at + b);
      c.currentAddress = static_cast<uint16_t>(c.currentAddress + ((c.mode & kModeDecrement) ? -1 : 1));
      c.currentCount = static_cast<uint16_t>(c.currentCount - 1);
    }
  }
  c.unitsSinceStart += units;
  DmaClient* client = c.client;
  client->DmaWrite(data, units * unitBytes);

  bool terminal = units == left;  // the count went below zero
  if (terminal) {
    Controller& k = ControllerOf(c.number);
    k.terminalCount = static_cast<uint8_t>(k.terminalCount | (1u << (c.number & 3)));
    if (c.mode & kModeAutoInit) {
      c.currentAddress = c.baseAddress;
      c.currentCount = c.baseCount;
    } else {
      c.masked = true;
    }
    client->DmaTerminalCount();
  }
  // The device may have released or reprogrammed the channel meanwhile.
  if (!Ready(c) || c.event.armed) return;
  uint32_t next = static_cast<uint32_t>(c.currentCount) + 1;
  uint32_t chunk = next < most ? next : most;
  machine_.Clock().Arm(c.event, DueAfter(c, c.unitsSinceStart + chunk));
}

// ---------------------------------------------------------------- ports

uint8_t Dma::ControllerIn(int controller, int index) {
  Controller& k = controllers_[controller];
  if (index < 8) {
    Channel& c = channels_[controller * 4 + index / 2];
    uint16_t v = (index & 1) ? c.currentCount : c.currentAddress;
    uint8_t byte = static_cast<uint8_t>(k.flipFlop ? v >> 8 : v);
    k.flipFlop = !k.flipFlop;
    return byte;
  }
  switch (index) {
    case 8: {  // status: terminal counts (cleared by the read), requests
      uint8_t requests = 0;
      for (int i = 0; i < 4; ++i) {
        if (channels_[controller * 4 + i].requested) requests = static_cast<uint8_t>(requests | (0x10 << i));
      }
      uint8_t v = static_cast<uint8_t>(k.terminalCount | requests);
      k.terminalCount = 0;
      return v;
    }
    case 13: return k.temporary;
    default: return 0xFF;
  }
}

void Dma::ControllerOut(int controller, int index, uint8_t value) {
  Controller& k = controllers_[controller];
  if (index < 8) {
    Channel& c = channels_[controller * 4 + index / 2];
    uint16_t& base = (index & 1) ? c.baseCount : c.baseAddress;
    uint16_t& current = (index & 1) ? c.currentCount : c.currentAddress;
    if (k.flipFlop) {
      base = static_cast<uint16_t>((base & 0x00FF) | (value << 8));
    } else {
      base = static_cast<uint16_t>((base & 0xFF00) | value);
    }
    current = base;
    k.flipFlop = !k.flipFlop;
    return;
  }
  switch (index) {
    case 8: k.command = value; break;
    case 9:  // software request: no device to take the data
      break;
    case 10: {  // single-channel mask
      Channel& c = channels_[controller * 4 + (value & 3)];
      c.masked = (value & 4) != 0;
      Update(c);
      break;
    }
    case 11: {
      Channel& c = channels_[controller * 4 + (value & 3)];
      c.mode = value;
      Update(c);
      break;
    }
    case 12: k.flipFlop = false; break;
    case 13:  // master clear
      k.flipFlop = false;
      k.terminalCount = 0;
      k.command = 0;
      for (int i = 0; i < 4; ++i) {
        channels_[controller * 4 + i].masked = true;
        Update(channels_[controller * 4 + i]);
      }
      break;
    case 14:  // clear all masks
      for (int i = 0; i < 4; ++i) {
        channels_[controller * 4 + i].masked = false;
        Update(channels_[controller * 4 + i]);
      }
      break;
    case 15:  // write all masks
      for (int i = 0; i < 4; ++i) {
        channels_[controller * 4 + i].masked = ((value >> i) & 1) != 0;
        Update(channels_[controller * 4 + i]);
      }
      break;
    default: break;
  }
}

uint8_t Dma::In8(uint16_t port) {
  if (port < 0x10) return ControllerIn(0, port);
  if (port >= 0xC0 && port < 0xE0) {
    if (port & 1) return 0xFF;
    return ControllerIn(1, (port - 0xC0) / 2);
  }
  if (port >= 0x80 && port < 0x90) {
    int ch = PageChannel(port);
    return ch >= 0 ? channels_[ch].page : pageScratch_[port - 0x80];
  }
  return 0xFF;
}

void Dma::Out8(uint16_t port, uint8_t value) {
  if (port < 0x10) {
    ControllerOut(0, port, value);
    return;
  }
  if (port >= 0xC0 && port < 0xE0) {
    if ((port & 1) == 0) ControllerOut(1, (port - 0xC0) / 2, value);
    return;
  }
  if (port >= 0x80 && port < 0x90) {
    int ch = PageChannel(port);
    if (ch >= 0) {
      channels_[ch].page = value;
    } else {
      pageScratch_[port - 0x80] = value;
    }
  }
}

}  // namespace vpc

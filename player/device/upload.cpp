// Sample upload into card memory and the loop-end fix-up.
#include "player/device/upload.h"

#include <cstring>

#include "platform/platform.h"
#include "player/device/card.h"
#include "player/loading/song.h"
#include "player/state.h"

const DmaPortSet dmaPortTable[8] = {
    {0x00, 0x01, 0x87, 0x08, 0x01, 0x0A, 0x0B, 0x0C}, {0x02, 0x03, 0x83, 0x08, 0x02, 0x0A, 0x0B, 0x0C},
    {0x04, 0x05, 0x81, 0x08, 0x04, 0x0A, 0x0B, 0x0C}, {0x06, 0x07, 0x82, 0x08, 0x08, 0x0A, 0x0B, 0x0C},
    {0xC0, 0xC2, 0x8F, 0xD0, 0x01, 0xD4, 0xD6, 0xD8}, {0xC4, 0xC6, 0x8B, 0xD0, 0x02, 0xD4, 0xD6, 0xD8},
    {0xC8, 0xCA, 0x89, 0xD0, 0x04, 0xD4, 0xD6, 0xD8}, {0xCC, 0xCE, 0x8A, 0xD0, 0x08, 0xD4, 0xD6, 0xD8},
};

namespace {
constexpr uint32_t kDmaTail = 32;
// 8237 mask and mode values: the channel's mask bit; single transfer,
// address increment, no auto-initialise, memory to device.
constexpr uint8_t kDmaMaskOn = 0x04;
constexpr uint8_t kDmaModeToDevice = 0x48;
constexpr uint8_t kDmaChannelBits = 0x03;
}  // namespace

namespace {

inline uint16_t Port(uint16_t offset) { return static_cast<uint16_t>(player->CardConfig.basePort + offset); }

bool DmaUsable() { return player->CardConfig.dmaUpload == 1 && player->CardConfig.dmaChannel < 8; }

void ClearCardState() {
  CardRead8(kCardRegDmaControl);
  PortIn8(Port(kCardPortIrqStatus));
}

// Programs the channel: masked, flip-flop, mode, address, count, page, unmasked.
void ProgramChannel(uint8_t channel, uint16_t address, uint16_t count, uint8_t page) {
  const DmaPortSet& p = dmaPortTable[channel];
  uint8_t sub = static_cast<uint8_t>(channel & kDmaChannelBits);
  PortOut8(p.mask, static_cast<uint8_t>(sub | kDmaMaskOn));
  PortOut8(p.flipFlop, 0);
  PortOut8(p.mode, static_cast<uint8_t>(sub | kDmaModeToDevice));
  PortOut8(p.address, static_cast<uint8_t>(address));
  PortOut8(p.address, static_cast<uint8_t>(address >> 8));
  PortOut8(p.count, static_cast<uint8_t>(count));
  PortOut8(p.count, static_cast<uint8_t>(count >> 8));
  PortOut8(p.page, page);
  PortOut8(p.mask, sub);
}

bool WaitTerminalCount(uint8_t channel, uint32_t n) {
  const DmaPortSet& p = dmaPortTable[channel];
  if (PortPollWithin(p.status, p.terminalCountBit, p.terminalCountBit, DmaPollLimit(n))) return true;
  // Give up: leave the channel masked so it cannot move data later.
  PortOut8(p.mask, static_cast<uint8_t>((channel & kDmaChannelBits) | kDmaMaskOn));
  ++player->dmaTimeouts;
  return false;
}

uint8_t DmaControlValue(uint8_t channel, uint8_t sixteenBit, uint8_t toSigned) {
  uint8_t v = static_cast<uint8_t>((channel & kCardDmaWordChannel) | kCardDmaIrqOn | kCardDmaStart);
  if (sixteenBit == 1) v |= kCardDmaSixteenBit;
  if (toSigned != 0) v |= kCardDmaInvertTopBit;
  return v;
}

// Four short transfers after a reset before the first real one.
bool WarmUp() {
  uint8_t channel = static_cast<uint8_t>(player->CardConfig.dmaChannel);
  bool ok = true;
  DisableInterrupts();
  for (int i = 0; i < 4 && ok; ++i) {
    ClearCardState();
    ProgramChannel(channel, 0, 1, 0);
    if (LaterCard()) CardWrite8(kCardRegDmaUpperAddress, 0);
    CardWrite16(kCardRegDmaAddress, 0);
    CardWrite8(kCardRegDmaControl, DmaControlValue(channel, 0, 0));
    ok = WaitTerminalCount(channel, (channel & 4) ? 4 : 2);
    ClearCardState();
  }
  if (!ok) CardWrite8(kCardRegDmaControl, 0);
  EnableInterrupts();
  return ok;
}

void ConvertToSigned(uint8_t* data, uint32_t n, uint8_t sixteenBit) {
  if (sixteenBit == 1) {
    for (uint32_t i = 1; i < n; i += 2) data[i] ^= 0x80;
  } else {
    for (uint32_t i = 0; i < n; ++i) data[i] ^= 0x80;
  }
}

// Both address registers for every byte; 44h takes bits 16-23 as they stand.
void UploadPio(uint32_t address, uint32_t n) {
  const uint8_t* data = TransferBuffer();
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t a = address + i;
    CardWrite16(kCardRegDramLow, static_cast<uint16_t>(a & 0xFFFF));
    CardWrite8(kCardRegDramHigh, static_cast<uint8_t>((a >> 16) & 0xFF));
    PortOut8(Port(kCardPortDramData), data[i]);
  }
}

// One piece of a DMA upload; when DMA fails it is redone by programmed I/O
// (the buffer still holds the unconverted data).
void TransferPiece(uint32_t a, uint32_t n) {
  if (n == 0) return;
  if (DmaUsable() && DmaTransfer(a, n, player->uploadSixteenBit, player->uploadToSigned)) return;
  player->CardConfig.dmaUpload = 0;
  if (player->uploadToSigned != 0) ConvertToSigned(TransferBuffer(), n, player->uploadSixteenBit);
  UploadPio(a, n);
}

}  // namespace

uint32_t DmaPollLimit(uint32_t n) { return 1000 + 16 * n; }

bool DmaTransfer(uint32_t a, uint32_t n, uint8_t sixteenBit, uint8_t toSigned) {
  uint8_t channel = static_cast<uint8_t>(player->CardConfig.dmaChannel);
  if (channel >= 8 || n == 0) return false;
  DisableInterrupts();
  ClearCardState();
  uint32_t p = kTransferLinear;
  uint16_t address;
  uint32_t units;
  uint32_t cardAddress = a;
  if (channel & 4) {
    address = static_cast<uint16_t>(p >> 1);
    units = n / 2;
    // The later card takes byte addresses on every channel.
    if (!LaterCard()) cardAddress = Translate16BitAddress(a);
  } else {
    address = static_cast<uint16_t>(p & 0xFFFF);
    units = n;
  }
  if (units == 0) units = 1;
  ProgramChannel(channel, address, static_cast<uint16_t>(units - 1), static_cast<uint8_t>(p >> 16));
  if (LaterCard()) CardWrite8(kCardRegDmaUpperAddress, DmaUpperAddress(cardAddress));
  CardWrite16(kCardRegDmaAddress, static_cast<uint16_t>(cardAddress >> 4));
  CardWrite8(kCardRegDmaControl, DmaControlValue(channel, sixteenBit, toSigned));
  bool ok = WaitTerminalCount(channel, n);
  if (!ok) CardWrite8(kCardRegDmaControl, 0);  // the card stops asking
  ClearCardState();
  EnableInterrupts();
  return ok;
}

void UploadDma(uint32_t a, uint32_t n) {
  uint32_t s = (a & 0x3FFFF) + n;
  if (s > 0x40000) {
    uint32_t first = 0x40000 - (a & 0x3FFFF);
    TransferPiece(a, first);
    a += first;
    n -= first;
    // The rest moves to the buffer's start in 4-byte units.
    uint8_t* buffer = TransferBuffer();
    uint32_t moved = (n + 3) & ~3u;
    if (first + moved > 0x10000) moved = 0x10000 - first;
    std::memmove(buffer, buffer + first, moved);
  }
  TransferPiece(a, n);
}

void UploadSample(uint32_t cardAddress, uint16_t length, uint8_t sixteenBit, uint8_t toSigned) {
  if (length == 0 || player->sampleDataDropped == 1) return;
  player->uploadSixteenBit = sixteenBit;
  player->uploadToSigned = toSigned;
  if (DmaUsable()) {
    if (player->CardConfig.dmaPrimed == 0) {
      player->CardConfig.dmaPrimed = 1;
      if (!WarmUp()) player->CardConfig.dmaUpload = 0;
    }
  }
  if (!DmaUsable()) {
    if (toSigned != 0) ConvertToSigned(TransferBuffer(), length, sixteenBit);
    UploadPio(cardAddress, length);
    return;
  }
  uint32_t n = (static_cast<uint32_t>(length) + 1) & ~1u;  // the next even number
  if (n == 0x10000) {
    // One more than a transfer can count: the last 32 bytes go separately.
    // The card takes DMA start addresses in 16-byte units (32 for word
    // channels), so the second part starts on such a boundary.
    UploadDma(cardAddress, 0x10000 - kDmaTail);
    uint8_t* buffer = TransferBuffer();
    std::memmove(buffer, buffer + 0x10000 - kDmaTail, kDmaTail);
    UploadDma(cardAddress + 0x10000 - kDmaTail, kDmaTail);
  } else {
    UploadDma(cardAddress, n);
  }
}

void FixLoopEnds() {
  if (player->sampleDataDropped == 1) return;  // there is no data to follow
  for (uint16_t i = 0; i < player->SongHeader.instrumentCount; ++i) {
    InstrumentRecord* record = InstrumentAt(i);
    if (record == nullptr) continue;
    SampleHeader* samples = SamplesOf(record);
    for (uint8_t j = 0; j < record->sampleCount; ++j) {
      SampleHeader& h = samples[j];
      uint32_t base = h.cardAddress;
      uint32_t end = h.sampleEnd;
      if (h.is16Bit != 1) {
        // The spare byte must lie inside the card; nothing wraps round.
        if (base >= CardMemorySize() || end >= CardMemorySize() - base) continue;
        // After a forward loop the card reads on into its start; after a
        // bidirectional one or none, the last byte again.
        uint32_t source = h.loopType == kLoopForward ? h.loopStart : end - 1;
        CardPoke(base + end, CardPeek(base + source));
      } else {
        if (base >= CardMemorySize() || end + 1 >= CardMemorySize() - base) continue;
        uint32_t source = h.loopType == 1 ? h.loopStart : end - 2;
        uint8_t lo = CardPeek(base + source);
        uint8_t hi = CardPeek(base + source + 1);
        CardPoke(base + end, lo);
        CardPoke(base + end + 1, hi);
      }
    }
  }
}

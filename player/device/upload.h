// Sample data into card memory: programmed I/O or DMA out of TransferBuffer,
// and the spare byte after each sample's end.
#pragma once

#include <cstdint>

struct DmaPortSet {
  uint16_t address;
  uint16_t count;
  uint16_t page;
  uint16_t status;
  uint8_t terminalCountBit;
  uint16_t mask;
  uint16_t mode;
  uint16_t flipFlop;
};
// By DMA channel 0..7 (0-3 the first controller, 4-7 the second).
extern const DmaPortSet dmaPortTable[8];

// Physical address of TransferBuffer.
constexpr uint32_t kTransferLinear = 0x90000;

// Copies `length` bytes from offset 0 of TransferBuffer to card memory from
// `cardAddress` on, by DMA when CardConfig.dmaUpload is 1, else by programmed
// I/O. sixteenBit: 16-bit sample data; toSigned: flip each sample's top bit.
// A DMA transfer that does not complete in time is redone by programmed I/O,
// and dmaUpload is cleared for the rest of the load.
void UploadSample(uint32_t cardAddress, uint16_t length, uint8_t sixteenBit, uint8_t toSigned);
// The DMA path for `length` bytes (up to 64 KiB) at the start of the buffer,
// split at 256 KiB bank ends. Uses the data flags of the current UploadSample.
void UploadDma(uint32_t cardAddress, uint32_t length);
// Writes the spare byte (word) after every sample's end.
void FixLoopEnds();

// One DMA transfer of n bytes from buffer offset 0 to card address a, with
// interrupts held off; false when the controller did not reach terminal
// count in time (nothing is then known about the bytes).
bool DmaTransfer(uint32_t a, uint32_t n, uint8_t sixteenBit, uint8_t toSigned);
// Status polls allowed for a transfer of n bytes before giving up: ten times
// the time the transfer takes at the card's fastest rate, a port read being
// a microsecond.
uint32_t DmaPollLimit(uint32_t n);

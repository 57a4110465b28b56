// The sound card's port map, register numbers and register bits, as the card
// itself answers them. Everything in machine/ that speaks to or about the
// card's registers uses these names.
#pragma once

#include <cstdint>

namespace vpc::gf1 {

// ---------------------------------------------------------------- ports
// Offsets from the base port B; the card answers B..B+0Fh and B+100h..B+10Fh.
constexpr uint16_t kPortMixControl = 0x000;
constexpr uint16_t kPortIrqStatus = 0x006;
constexpr uint16_t kPortTimerControl = 0x008;
constexpr uint16_t kPortTimerData = 0x009;
constexpr uint16_t kPortLatch = 0x00B;
constexpr uint16_t kPortRegisterControl = 0x00F;
constexpr uint16_t kPortVoiceSelect = 0x102;
constexpr uint16_t kPortRegisterSelect = 0x103;
constexpr uint16_t kPortDataLow = 0x104;
constexpr uint16_t kPortDataHigh = 0x105;
constexpr uint16_t kPortDramData = 0x107;
constexpr uint16_t kLowPortCount = 0x10;    // B .. B+0Fh
constexpr uint16_t kHighPortFirst = 0x100;  // B+100h .. B+10Fh
constexpr uint16_t kHighPortCount = 0x10;

// Mix control (B+0).
constexpr uint8_t kMixLineInOff = 0x01;
constexpr uint8_t kMixLineOutOff = 0x02;
constexpr uint8_t kMixLatchesOn = 0x08;
constexpr uint8_t kMixSelectIrqLatch = 0x40;  // B+0Bh writes the interrupt latch, else the DMA latch
constexpr uint8_t kMixPowerOn = kMixLineInOff | kMixLineOutOff | kMixLatchesOn;

// Interrupt status (B+6).
constexpr uint8_t kStatusTimer1 = 0x04;
constexpr uint8_t kStatusTimer2 = 0x08;
constexpr uint8_t kStatusVoiceEnd = 0x20;
constexpr uint8_t kStatusRamp = 0x40;
constexpr uint8_t kStatusDma = 0x80;
constexpr uint8_t kStatusVoiceBits = kStatusVoiceEnd | kStatusRamp;

// Timer control port (B+8): the value that selects the timer start register
// at B+9, and the overflow flags it reads back in the classic layout.
constexpr uint8_t kTimerSelectStart = 0x04;
constexpr uint8_t kTimerReadAny = 0x80;
constexpr uint8_t kTimerReadTimer1 = 0x40;
constexpr uint8_t kTimerReadTimer2 = 0x20;

// Timer start register (B+9 after kTimerSelectStart).
constexpr uint8_t kTimerStart1 = 0x01;
constexpr uint8_t kTimerStart2 = 0x02;
constexpr uint8_t kTimerClearFlags = 0x80;

// ---------------------------------------------------------------- registers
// Voice registers act on the voice selected at B+102h; they are read at
// their number + kRegReadOffset.
constexpr uint8_t kRegVoiceControl = 0x00;
constexpr uint8_t kRegFrequency = 0x01;
constexpr uint8_t kRegLoopStartHigh = 0x02;
constexpr uint8_t kRegLoopStartLow = 0x03;
constexpr uint8_t kRegLoopEndHigh = 0x04;
constexpr uint8_t kRegLoopEndLow = 0x05;
constexpr uint8_t kRegRampRate = 0x06;
constexpr uint8_t kRegRampStart = 0x07;
constexpr uint8_t kRegRampEnd = 0x08;
constexpr uint8_t kRegVolume = 0x09;
constexpr uint8_t kRegPositionHigh = 0x0A;
constexpr uint8_t kRegPositionLow = 0x0B;
constexpr uint8_t kRegPan = 0x0C;
constexpr uint8_t kRegRampControl = 0x0D;
constexpr uint8_t kRegActiveVoices = 0x0E;
constexpr uint8_t kRegVoiceIrqSource = 0x0F;  // read only, at 8Fh
// The later card's: address bits 20-23 of the voice's addresses, in its own
// units (bytes, or words for 16-bit data); the first card has no such register.
constexpr uint8_t kRegUpperAddress = 0x10;
// The later card's fine frequency: a share 0..255 of 1/256 of one step of
// the frequency (01h), which the card adds by stepping one higher in that
// share of every kFineSpan output samples.
constexpr uint8_t kRegFineFrequency = 0x11;
constexpr uint32_t kFineSpan = 64;
constexpr uint8_t kRegReadOffset = 0x80;
constexpr uint8_t kRegVoiceLast = 0x11;  // voice registers are 00h..11h
// Global registers.
constexpr uint8_t kRegDmaControl = 0x41;
constexpr uint8_t kRegDmaAddress = 0x42;
constexpr uint8_t kRegDramLow = 0x43;
constexpr uint8_t kRegDramHigh = 0x44;
constexpr uint8_t kRegTimerControl = 0x45;
constexpr uint8_t kRegTimer1Count = 0x46;
constexpr uint8_t kRegTimer2Count = 0x47;
constexpr uint8_t kRegSamplingControl = 0x49;
constexpr uint8_t kRegReset = 0x4C;

// Voice control (00h) and volume ramp control (0Dh) share their layout.
constexpr uint8_t kCtlStopped = 0x01;
constexpr uint8_t kCtlStop = 0x02;
constexpr uint8_t kCtlSixteen = 0x04;   // voice control only: 16-bit data
constexpr uint8_t kCtlRollOver = 0x04;  // ramp control only
constexpr uint8_t kCtlLoop = 0x08;
constexpr uint8_t kCtlBidirectional = 0x10;
constexpr uint8_t kCtlIrqEnable = 0x20;
constexpr uint8_t kCtlDownward = 0x40;
constexpr uint8_t kCtlIrqPending = 0x80;  // read back only
constexpr uint8_t kCtlHalted = kCtlStopped | kCtlStop;
constexpr uint8_t kCtlWritable = 0x7F;

// Frequency (01h): bits 15-1 the step per output sample in 1/512 sample.
constexpr int kFrequencyShift = 1;
// Address registers: the high register holds address bits 19-7 in its bits
// 12-0, the low one bits 6-0 in its bits 15-9 above a 9-bit fraction.
constexpr uint32_t kAddressHighMask = 0x1FFF;
constexpr int kFractionBits = 9;
constexpr uint32_t kFractionMask = (1u << kFractionBits) - 1;
// Current volume (09h): 12 bits in bits 15-4.
constexpr int kVolumeShift = 4;
constexpr uint16_t kVolumeMax = 0xFFF;
// Ramp start and end (07h, 08h): the high 8 bits of a 12-bit volume.
constexpr int kRampBoundShift = 4;
// Ramp rate (06h): bits 0-5 the step, bits 6-7 how often it is applied.
constexpr uint8_t kRampStepMask = 0x3F;
constexpr int kRampDividerShift = 6;
// Output samples between two steps of a ramp at `rate`: 1, 8, 64 or 512.
constexpr uint16_t RampInterval(uint8_t rate) { return static_cast<uint16_t>(1u << (3 * (rate >> kRampDividerShift))); }
// Pan (0Ch): 0 left .. 15 right.
constexpr uint8_t kPanMask = 0x0F;
constexpr uint8_t kPanCentre = 7;
// Active voices (0Eh): bits 0-5 hold voices - 1; bits 6-7 read as set.
constexpr uint8_t kActiveVoicesMask = 0x3F;
constexpr uint8_t kActiveVoicesReadBits = 0xC0;
constexpr int kMinActiveVoices = 14;

// Voice interrupt source (8Fh): the lowest voice with an interrupt pending in
// bits 0-4; bit 7 clear for a voice end, bit 6 clear for a ramp end.
constexpr uint8_t kIrqSourceVoiceMask = 0x1F;
constexpr uint8_t kIrqSourceAlways = 0x20;
constexpr uint8_t kIrqSourceNoWave = 0x80;
constexpr uint8_t kIrqSourceNoRamp = 0x40;
constexpr uint8_t kIrqSourceNone = kIrqSourceNoWave | kIrqSourceNoRamp | kIrqSourceAlways;

// DMA control (41h).
constexpr uint8_t kDmaStart = 0x01;
constexpr uint8_t kDmaFromCard = 0x02;
constexpr uint8_t kDmaWordChannel = 0x04;
constexpr int kDmaRateShift = 3;
constexpr uint8_t kDmaRateMask = 0x03;
constexpr uint8_t kDmaIrqEnable = 0x20;
constexpr uint8_t kDmaSixteenData = 0x40;
constexpr uint8_t kDmaInvert = 0x80;
constexpr uint8_t kDmaReadPending = 0x40;  // on reads, bit 6 reports a pending terminal count
// DMA address (42h): the card address divided by 16.
constexpr int kDmaAddressShift = 4;
// The later card's DMA start address high (50h): card address bits 20-23
// in its high nibble and bits 0-3 in its low one, around the bits 4-19 that
// 42h holds.
constexpr uint8_t kRegDmaUpperAddress = 0x50;
constexpr uint8_t kDmaUpperHighBits = 0xF0;
constexpr int kDmaUpperHighShift = 16;
constexpr uint8_t kDmaUpperLowBits = 0x0F;
// The later card's voice upper address (10h): address bits 20-23.
constexpr uint8_t kUpperAddressMask = 0x0F;
constexpr int kUpperAddressShift = 20;

// Card memory address high part (44h): bits 16-19, on the later card 16-23.
constexpr uint8_t kDramHighMask = 0x0F;
constexpr uint8_t kDramHighMaskLater = 0xFF;

// Sampling control (49h): bit 6 reads back as clear.
constexpr uint8_t kSamplingReadMask = static_cast<uint8_t>(~0x40);

// Reset (4Ch).
constexpr uint8_t kResetRun = 0x01;
constexpr uint8_t kResetDacOn = 0x02;
constexpr uint8_t kResetIrqsOn = 0x04;
constexpr uint8_t kResetMask = kResetRun | kResetDacOn | kResetIrqsOn;

// Latch codes (B+0Bh): interrupt lines and DMA channels they stand for.
constexpr uint8_t kLatchCodeMask = 0x07;
constexpr int kIrqLineOfLatch[8] = {-1, 2, 5, 3, 7, 11, 12, 15};
constexpr int kDmaChannelOfLatch[8] = {-1, 1, 3, 5, 6, 7, -1, -1};

// 16-bit voices and word-channel DMA address words within their 256 KiB
// bank: the byte address of word address `a`.
constexpr uint32_t WordByteAddress(uint32_t a) { return (a & 0xC0000) | ((a & 0x1FFFF) << 1); }

// Registers that take a 16-bit value.
constexpr bool IsWordRegister(uint8_t reg) {
  switch (reg) {
    case kRegFrequency:
    case kRegLoopStartHigh:
    case kRegLoopStartLow:
    case kRegLoopEndHigh:
    case kRegLoopEndLow:
    case kRegVolume:
    case kRegPositionHigh:
    case kRegPositionLow:
    case kRegDmaAddress:
    case kRegDramLow: return true;
    default: return false;
  }
}

// The number a register is written at, for a read at number + 80h.
constexpr uint8_t WriteNumberOf(uint8_t reg) {
  return (reg >= kRegReadOffset && reg <= kRegReadOffset + kRegVoiceLast) ? static_cast<uint8_t>(reg - kRegReadOffset)
                                                                          : reg;
}

}  // namespace vpc::gf1

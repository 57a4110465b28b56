// The card's port map, register access conventions, probe, reset and latch
// tables, and the player's card configuration.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct GusPortMap {
  uint16_t base;            // B: mix control
  uint16_t status;          // B + 006h: interrupt status
  uint16_t voiceSelect;     // B + 102h
  uint16_t registerSelect;  // B + 103h
  uint16_t dataLow;         // B + 104h (16-bit writes)
  uint16_t dataHigh;        // B + 105h
  uint16_t dramData;        // B + 107h
};

struct CardConfigRecord {
  uint16_t basePort;
  uint16_t irqLine;
  uint16_t dmaChannel;
  uint8_t cardTimer;
  uint8_t dmaUpload;
  uint8_t savedMixControl;
  uint8_t mixInputBits[2];
  InterruptVector oldTimerVector;
  uint8_t dmaPrimed;
  // Which card of the family is fitted (SetCardModel): kCardFirst or kCardLater.
  uint8_t cardModel;
};

// The card models: the first (1 MiB in four banks, 16-bit data by words
// within a bank, the output rate falling from 14 active voices on) and the
// later one (16 MiB, upper address registers, 16-bit data by words across
// the memory, 44 100 Hz at any voice count).
constexpr uint8_t kCardFirst = 0;
constexpr uint8_t kCardLater = 1;
constexpr uint32_t kLaterCardMemorySize = 0x1000000;
// The later card's voices reach 2^20 of their units (bytes, or words of
// 16-bit data) from the start their upper address register gives.
constexpr int kUpperAddressShift = 20;

bool LaterCard();
// Card memory of the fitted card, in bytes.
uint32_t CardMemorySize();

extern const uint8_t irqLatchTable[16];
extern const uint8_t dmaLatchTable[8];

// The mix control's line bits the configuration keeps (mixInputBits).
uint8_t MixInputBits();

// Register access on the card at CardConfig.basePort.
void CardSelectVoice(uint8_t voice);
void CardWrite8(uint8_t reg, uint8_t value);     // number to B+103h, value to B+105h
void CardWrite16(uint8_t reg, uint16_t value);   // number to B+103h, one word to B+104h
uint8_t CardRead8(uint8_t reg);                  // number to B+103h, read B+105h
void CardPoke(uint32_t address, uint8_t value);  // card memory through 43h/44h and B+107h
uint8_t CardPeek(uint32_t address);
void CardSettle();  // six reads of B+000h
void ProbeDelay();  // seven reads of port 300h

// Voice address registers: high part (a >> 7) AND 1FFFh, low part (a AND 7Fh) << 9.
uint16_t VoiceAddressHigh(uint32_t address);
uint16_t VoiceAddressLow(uint32_t address);
// 16-bit voices address words within their 256 KiB bank; on the later card
// words across the memory.
uint32_t Translate16BitAddress(uint32_t address);
// The later card's upper address register value for a voice address (in
// the voice's units); 0 on the first card.
uint8_t VoiceAddressUpper(uint32_t address);
// The later card's DMA start address high (50h) for a card byte address:
// bits 20-23 in its high nibble, bits 0-3 in its low one.
uint8_t DmaUpperAddress(uint32_t address);

bool ProbeCard(uint16_t base);
void ResetCard();
uint32_t FreqNumeratorFor(uint16_t usedChannels);
// The exact mode's: the trackers' clock in card frequency units, rounded.
uint32_t ExactFreqNumeratorFor(uint16_t usedChannels);
uint8_t ActiveVoicesFor(uint16_t usedChannels);  // at least 14, at most 32

// Latch codes; lines above 15 and channels above 7 latch code 0.
uint8_t IrqLatchCode(uint16_t irqLine);
uint8_t DmaLatchCode(uint16_t dmaChannel);

// Card ports.
constexpr uint16_t kCardPortMixControl = 0x000;
constexpr uint16_t kCardPortIrqStatus = 0x006;
constexpr uint16_t kCardPortTimerControl = 0x008;
constexpr uint16_t kCardPortTimerData = 0x009;
constexpr uint16_t kCardPortLatchRegister = 0x00B;
constexpr uint16_t kCardPortRegisterControl = 0x00F;
constexpr uint16_t kCardPortVoiceSelect = 0x102;
constexpr uint16_t kCardPortRegisterSelect = 0x103;
constexpr uint16_t kCardPortDataLow = 0x104;
constexpr uint16_t kCardPortDataHigh = 0x105;
constexpr uint16_t kCardPortDramData = 0x107;
constexpr uint16_t kCardPortProbeDelayPort = 0x300;

// Card registers.
constexpr uint8_t kCardRegVoiceControl = 0x00;
constexpr uint8_t kCardRegReadVoiceControl = 0x80;  // the voice control, read back
constexpr uint8_t kCardRegFrequency = 0x01;
constexpr uint8_t kCardRegLoopStartHigh = 0x02;
constexpr uint8_t kCardRegLoopStartLow = 0x03;
constexpr uint8_t kCardRegEndHigh = 0x04;
constexpr uint8_t kCardRegEndLow = 0x05;
constexpr uint8_t kCardRegRampRate = 0x06;
constexpr uint8_t kCardRegRampStart = 0x07;
constexpr uint8_t kCardRegRampEnd = 0x08;
constexpr uint8_t kCardRegVolume = 0x09;
constexpr uint8_t kCardRegAddressHigh = 0x0A;
constexpr uint8_t kCardRegAddressLow = 0x0B;
constexpr uint8_t kCardRegPan = 0x0C;
constexpr uint8_t kCardRegRampControl = 0x0D;
constexpr uint8_t kCardRegActiveVoices = 0x0E;
constexpr uint8_t kCardRegUpperAddress = 0x10;  // the later card's
// The later card's fine frequency: 0..255 of 1/256 of a frequency step,
// added by the card itself.
constexpr uint8_t kCardRegFineFrequency = 0x11;
constexpr uint8_t kCardRegDmaControl = 0x41;
constexpr uint8_t kCardRegDmaAddress = 0x42;
constexpr uint8_t kCardRegDramLow = 0x43;
constexpr uint8_t kCardRegDramHigh = 0x44;
constexpr uint8_t kCardRegDmaUpperAddress = 0x50;  // the later card's
constexpr uint8_t kCardRegTimerControl = 0x45;
constexpr uint8_t kCardRegTimer1Count = 0x46;
constexpr uint8_t kCardRegSamplingControl = 0x49;
constexpr uint8_t kCardRegReset = 0x4C;
constexpr uint8_t kCardRegVoiceIrqSource = 0x8F;

// Mix control bits (B + 000h).
constexpr uint8_t kCardMixLineInOff = 0x01;
constexpr uint8_t kCardMixLineOutOff = 0x02;
constexpr uint8_t kCardMixLatchesOn = 0x08;
constexpr uint8_t kCardMixIrqLatch = 0x40;  // B + 00Bh addresses the interrupt latch, else the DMA latch

// Interrupt status bits (B + 006h).
constexpr uint8_t kCardIrqTimer1 = 0x04;

// Timer ports: the value for timer control (B + 008h) that selects the start
// register, and the one for timer data (B + 009h) that starts timer 1.
constexpr uint8_t kCardTimerSelectStart = 0x04;
constexpr uint8_t kCardTimerStart1 = 0x01;

// Register control (B + 00Fh) while the latches are programmed.
constexpr uint8_t kCardLatchSetup = 0x05;
constexpr uint8_t kCardLatchSetupDone = 0x00;

// Voice control (register 00h).
constexpr uint8_t kCardVoiceStopped = 0x01;
constexpr uint8_t kCardVoiceStop = 0x02;
constexpr uint8_t kCardVoice16Bit = 0x04;
constexpr uint8_t kCardVoiceLoop = 0x08;
constexpr uint8_t kCardVoiceBidirectional = 0x10;
constexpr uint8_t kCardVoiceHalt = kCardVoiceStopped | kCardVoiceStop;
constexpr uint8_t kCardVoicePlay = 0x00;

// Volume ramp control (register 0Dh).
constexpr uint8_t kCardRampStopped = 0x01;
constexpr uint8_t kCardRampStop = 0x02;
constexpr uint8_t kCardRampDownward = 0x40;
constexpr uint8_t kCardRampHalt = kCardRampStopped | kCardRampStop;
// The volume register's lowest value: the card's only exact silence.
constexpr uint16_t kCardSilence = 0x0000;
constexpr uint8_t kCardRampUpward = 0x00;

// Active voices (register 0Eh): the count less one, with these bits.
constexpr uint8_t kCardActiveVoicesBits = 0xC0;

// DMA control (register 41h).
constexpr uint8_t kCardDmaStart = 0x01;
constexpr uint8_t kCardDmaWordChannel = 0x04;  // the same bit as channels 4-7 have in their number
constexpr uint8_t kCardDmaIrqOn = 0x20;
constexpr uint8_t kCardDmaSixteenBit = 0x40;
constexpr uint8_t kCardDmaInvertTopBit = 0x80;

// Timer control (register 45h).
constexpr uint8_t kCardTimer1IrqOn = 0x04;

// Reset (register 4Ch): held, running, running with the output converter and
// the card's interrupts.
constexpr uint8_t kCardResetHold = 0x00;
constexpr uint8_t kCardResetRun = 0x01;
constexpr uint8_t kCardResetRunAll = 0x07;

// The voice control value that starts a voice: loop mode 0 none, 1 forward,
// 2 bidirectional; sixteenBit 1 for 16-bit data.
inline uint8_t VoicePlayMode(uint8_t loopMode, uint8_t sixteenBit) {
  uint8_t mode = loopMode == 1   ? kCardVoiceLoop
                 : loopMode == 2 ? static_cast<uint8_t>(kCardVoiceLoop | kCardVoiceBidirectional)
                                 : kCardVoicePlay;
  if (sixteenBit == 1) mode |= kCardVoice16Bit;
  return mode;
}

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
extern GusPortMap GusPorts;  // filled by DetectCard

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
};
extern CardConfigRecord CardConfig;

extern const uint8_t irqLatchTable[16];
extern const uint8_t dmaLatchTable[8];

// Per-song constants, set by ResetCard.
extern uint8_t ActiveVoices;
extern uint32_t FreqNumerator;

// Register access on the card at CardConfig.basePort.
void CardSelectVoice(uint8_t voice);
void CardWrite8(uint8_t reg, uint8_t value);    // number to B+103h, value to B+105h
void CardWrite16(uint8_t reg, uint16_t value);  // number to B+103h, one word to B+104h
uint8_t CardRead8(uint8_t reg);                 // number to B+103h, read B+105h
void CardPoke(uint32_t address, uint8_t value); // card memory through 43h/44h and B+107h
uint8_t CardPeek(uint32_t address);
void CardSettle();                              // six reads of B+000h
void ProbeDelay();                              // seven reads of port 300h

// Voice address registers: high part (a >> 7) AND 1FFFh, low part (a AND 7Fh) << 9.
uint16_t VoiceAddressHigh(uint32_t address);
uint16_t VoiceAddressLow(uint32_t address);
// 16-bit voices address words within their 256 KiB bank.
uint32_t Translate16BitAddress(uint32_t address);

bool ProbeCard(uint16_t base);
void ResetCard();
uint32_t FreqNumeratorFor(uint16_t usedChannels);

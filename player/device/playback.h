// Installing the interrupt service on the card's timer 1 or the PC timer,
// and removing it.
#pragma once

#include <cstdint>

// StartPlayback, StopPlayback and GetSyncCounter are declared in
// player/player.h.

// TickIncrement for a tempo, at the current InterruptRate.
void ComputeTickIncrement(uint8_t tempo);

// A channel's start pan from its default panning code: an explicit position
// (code with 20h) as 11h x p and the code itself for the card, otherwise
// 80h + (code - 1) x separation and its top nibble for the card.
void DefaultPan(uint8_t code, int8_t separation, uint8_t& pan, uint8_t& panRegister);

// The interrupt service: head, the engine's work, exit.
void ServiceInterrupt(void* context);

// Card timer 1 count: (256 - F6h) x 80 us = 800 us.
constexpr uint8_t kCardTimerCount = 0xF6;
constexpr uint16_t kPcTimerDivisor = 0x04A9;
constexpr uint16_t kChainInterval = 55;

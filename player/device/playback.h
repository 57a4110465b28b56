// Installing the interrupt service on the card's timer 1 or the PC timer,
// and removing it.
#pragma once

#include <cstdint>

// StartPlayback, StopPlayback and GetSyncCounter are declared in
// player/player.h.

// The interrupt service: head, the engine's work, exit.
void ServiceInterrupt(void* context);

// Card timer 1 count: (256 - F6h) x 80 us = 800 us.
constexpr uint8_t kCardTimerCount = 0xF6;
constexpr uint16_t kPcTimerDivisor = 0x04A9;
constexpr uint16_t kChainInterval = 55;

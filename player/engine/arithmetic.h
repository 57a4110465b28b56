// The engine's arithmetic that starting and steering playback share with
// the effects: the tick increment for a tempo and a channel's start pan.
#pragma once

#include <cstdint>

// TickIncrement for a tempo, at the current InterruptRate.
void ComputeTickIncrement(uint8_t tempo);

// A channel's start pan from its default panning code: an explicit position
// (code with 20h) as 11h x p and the code itself for the card, otherwise
// 80h + (code - 1) x separation and its top nibble for the card.
void DefaultPan(uint8_t code, int8_t separation, uint8_t& pan, uint8_t& panRegister);

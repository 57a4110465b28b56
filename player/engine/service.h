// The engine's share of every timer interrupt: level timers, the tick
// accumulator, and the ramp-down step and the voice update that carry a
// tick's results to the card.
#pragma once

#include <cstdint>

// Runs after the service's head has counted the interrupt.
void EngineInterrupt();
// Fourth interrupt after a tick: voices about to restart ramp to silence.
void RampDownVoices();
// Fifth interrupt after a tick: positions, volume ramps, frequencies, starts.
void UpdateVoices();

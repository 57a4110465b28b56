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
// The service's work of `count` interrupts at once, each counted, leaving the
// engine exactly as they would one by one: the quiet interrupts between the
// tick, the ramp-down step and the voice update are passed in a stroke, those
// three are run as the service runs them. For runs nobody hears: the card is
// not given the exact mode's dither of the quiet interrupts.
void PassInterrupts(uint32_t count);
// The same for the song's place and time only (a timing dry run): the
// interrupts are counted and the ticks processed; the level timers, the
// ramp-down step, the voice update and the dither are left out.
// With `toRowStep`, it ends early after the tick that steps a row.
void PassTimingInterrupts(uint32_t count, bool toRowStep = false);
// Interrupts up to the next tick, that one included; 0 when none comes.
uint32_t InterruptsToTick();

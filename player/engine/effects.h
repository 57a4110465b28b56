// The interface between the row and tick steps (rows.cpp) and the effect
// handlers and instrument envelopes (effects.cpp, envelopes.cpp).
//
// The row step runs RowEffects[effect] on the row tick, after the cell has
// been applied; the tick step runs TickEffects[effect] on every other tick of
// the row. Both are called for each used channel in channel order, with the
// channel's current code and parameter (effect, effectParam). Handlers change
// ChannelState and EngineState only; the card is reached later through
// UpdateChannel and the voice update.
#pragma once

#include <array>
#include <cstdint>

#include "player/engine/state.h"
#include "player/loading/song.h"

// code: the row's effect code; param: its parameter (handlers with parameter
// memory replace a zero parameter by paramMemory and store it back into
// effectParam themselves).
using EffectHandler = void (*)(ChannelState& channel, uint8_t code, uint8_t param);

constexpr int kEffectTableSize = 128;  // codes 00h..7Fh; kFxFirstUnused..7Fh do nothing
using EffectTable = std::array<EffectHandler, kEffectTableSize>;

extern const EffectTable RowEffects;
extern const EffectTable TickEffects;
// The parts of those that move the song's rows and ticks (speed, tempo and
// its slide, jumps, breaks, loops, pattern delays), the same handlers, for a
// timing dry run; every other code does nothing there. A handler that
// changes the song's order, row, speed, tempo or tick count belongs in these
// too.
extern const EffectTable RowTimingEffects;
extern const EffectTable TickTimingEffects;

// ---- volume-column commands
// The volume column (41h..EFh, command in the high nibble) runs the steps of
// these effects with the column's own parameter. They use no parameter
// memory and never touch effectParam.

// Row part of the volume slide (0Ah): one slide step only with the song's
// fastVolumeSlides. Column 5y (param y) and 6y (param y x 16).
void VolumeSlideRowStep(ChannelState& channel, uint8_t param);
// Tick part of the volume slide (0Ah): one slide step.
void VolumeSlideTickStep(ChannelState& channel, uint8_t param);
// Fine volume slides (1Ah up, 1Bh down): column 8y and 7y.
void FineVolumeUpStep(ChannelState& channel, uint8_t param);
void FineVolumeDownStep(ChannelState& channel, uint8_t param);
// Row part of vibrato (04h): column 9y with y x 16 (speed), Ay with y
// (depth); includes the vibratoFrequency start.
void VibratoRowStep(ChannelState& channel, uint8_t param);
// Tick part of vibrato (04h, shift 5): column Ay.
void VibratoTickStep(ChannelState& channel);
// Set panning (08h): column By with y.
void SetPanningStep(ChannelState& channel, uint8_t param);
// Tick part of the panning slide (18h): column Cy with y, Dy with y x 16.
void PanningSlideTickStep(ChannelState& channel, uint8_t param);
// Row part of tone portamento (03h): column Ey with y x 16 (speed, target).
void TonePortamentoRowStep(ChannelState& channel, uint8_t param);
// Tick part of tone portamento (03h): column Ey.
void TonePortamentoTickStep(ChannelState& channel);

// ---- instrument envelopes, fade-out and auto-vibrato (envelopes.cpp)

// Copies an instrument's extension into the channel (envelopes, auto-vibrato,
// fade-out speed) and sets volEnvValue, panEnvValue and autoVibTable.
// A key-off: the key is released (envelopes leave their sustain, the
// fade-out starts), and with the song's keyOffFades an instrument without
// volume envelope falls silent now.
void ReleaseKey(ChannelState& channel);
// A key-off's move of a note held in its sample's sustain loop to the
// sample's loop (or to its end): the voice takes it at the next update.
void LeaveSustainLoop(ChannelState& channel);

void LoadInstrumentExtension(ChannelState& channel, const InstrumentExtension& extension);
// The wave table of an auto-vibrato type: 0 sine, 1 square, 2 ramp up, 3
// ramp down.
const int16_t* AutoVibratoTable(uint8_t type);
// After it, an IT instrument's envelopes from its keyboard part: every point.
void LoadInstrumentEnvelopes(ChannelState& channel, const InstrumentKeyboard& keyboard);
// Fade-out after key-off with the volume envelope on (any instrument kind).
void FadeoutStep(ChannelState& channel);
// Per tick for instrumentKind 1, in this order.
void AutoVibratoStep(ChannelState& channel);
void VolumeEnvelopeStep(ChannelState& channel);
void PanningEnvelopeStep(ChannelState& channel);
// outputPan from pan and panEnvValue (stereo songs, instrument with extension
// and panning envelope on).
// The pitch envelope's step, and its pitch change in 1/64 semitones (0
// without one on).
void PitchEnvelopeStep(ChannelState& channel);
int32_t EnvelopePitch(const ChannelState& channel);
uint8_t EnvelopePanning(const ChannelState& channel);

// Ticks, rows and note triggering.
#pragma once

#include <cstdint>

// The seed of the notes' random volume and pan variations at every start:
// a song plays the same each time.
constexpr uint32_t kNoteRandomSeed = 0x1234567u;

#include "player/engine/state.h"

// One tick: a row step when the row's ticks are used up, else the inside-row
// effects of every channel.
void ProcessTick();
// The arpeggio step of a tick inside the row, counted from the ticks left
// in the row (0 base note, 1 + low nibble, 2 + high nibble).
uint16_t ArpeggioStepByTicksLeft(uint16_t speed, uint8_t tick);
// The row step: order and pattern moves, the row's cells, notes, effects.
void ProcessRow();
// Unpacks row rowToRead of the pattern at orderList[orderIndex] into RowBuffer.
void ReadRow();
// Level and pitch of a channel after its effects, on every tick.
void UpdateChannel(uint16_t channel);
// The same for any record: a channel's or a background note's (its pan is
// written to the record's own voice).
void UpdateRecord(ChannelState& record);
// What the struck note's instrument does to it on its own (songs with
// channel volumes): its pan moves with its distance from the instrument's
// centre note, and its volume and pan vary at random, as far as the
// instrument allows.
void NoteVariations(ChannelState& channel);
// Strikes the channel's noteSemitone/noteOctave: pitch fields with the
// sample's transposition, period (clamped to the song's limits), frequency,
// restart request.
void StrikeNote(ChannelState& channel);

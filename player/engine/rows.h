// Ticks, rows and note triggering.
#pragma once

#include <cstdint>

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
// Strikes the channel's noteSemitone/noteOctave: pitch fields with the
// sample's transposition, period (clamped to the song's limits), frequency,
// restart request.
void StrikeNote(ChannelState& channel);

// The voice table: which card voice each channel's note sounds on, and the
// notes that channels left behind, playing on in the background. Songs
// without new note actions keep channel n on voice n and never leave a note
// behind.
#pragma once

#include <cstdint>

#include "player/engine/state.h"

// At a start: channel n on voice n, every other voice free.
void ResetVoices();
// Songs with new note actions, before channel n strikes a note: its
// sounding note meets its new note action (cut: the new note takes the
// voice; else the note plays on in the background), the duplicate check of
// the new note's instrument runs over the channel's background notes, and
// the channel is given a voice when it has none.
void BeforeNewNote(uint16_t channel);
// A past-note command: every background note of the channel is cut,
// released or faded (kNewNoteCut, kNewNoteOff, kNewNoteFade).
void PastNoteAction(uint16_t channel, uint8_t action);
// Per tick: the background notes' fade-out, envelopes, level and panning; a
// note that has died away gives its voice back.
void StepBackgroundVoices();
// Whether the note has faded out for good: its fade-out ended, or its volume
// envelope, which does not loop, ended at nothing.
bool NoteFadedForGood(const ChannelState& ch);
// The record a card voice plays, or null for a free one.
ChannelState* VoiceRecord(uint8_t voice);
// Voices sounding now: background notes and channels' notes with a level.
uint16_t CountVoicesInUse();

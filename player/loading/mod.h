// The MOD reader: 31-sample modules with a signature at offset 1080 and the
// older 15-sample ones without.
#pragma once

#include <cstdint>

#include "player/loading/song.h"

// Channels a signature at offset 1080 announces, -1 for none: M.K., M!K!,
// FLT4 4; OCTA, OKTA, CD81, FLT8 8; a byte d and "CHN" d - 30h; two bytes d1
// d2 and "CH" (d1 - 30h) x 10 + d2 - 30h (digits are not checked here).
int ModSignatureChannels(const uint8_t* tag);
// The signature test of a 31-sample module (the first 1084 bytes read).
bool ModMatches(const uint8_t* header, uint16_t got);
// Whether the first bytes are a plausible 15-sample module: printable names,
// volumes up to 64, lengths and orders in range, some sample data.
bool ModFifteenMatches(const uint8_t* header, uint16_t got);
// Reads the MOD module whose first 1084 bytes are in headerBuffer; reports
// through loadError and the song. A signature announcing no channels or more
// than 32 is refused with code 4.
void ReadMod();

// The translation of one cell's command into the player's effect codes,
// exposed for tests: `channel` keeps its own sample offset memory.
void ConvertModEffect(int channel, uint8_t command, uint8_t parameter, Cell* cell);
// The note (octave << 4 | semitone, octave 2 for the trackers' octave 0) of
// the nearest Amiga period; kNoNote for period 0.
uint8_t ModNoteOfPeriod(uint16_t period);
// Middle-C rate of a sample with finetune -8..7 (the Amiga's, 8287 Hz at 0).
uint32_t ModFinetuneRate(int finetune);

// The IT reader: song variables, orders, packed patterns with their channel
// masks, instruments (old and new format) or samples alone, and samples in
// every coding the format has, the two block compressions among them.
#pragma once

#include <cstdint>

#include "player/loading/song.h"
#include "player/player.h"

// The IT signature test: "IMPM" at offset 0.
bool ItMatches(const uint8_t* header, uint16_t got);
// An IT module that starts later in the first bytes: a file that holds one
// inside a container of another kind.
bool ItInsideContainer(const uint8_t* header, uint16_t got);
// Reads the IT module whose first bytes are in headerBuffer; reports
// through loadError and the song.
void ReadIT();

// The longest song message kept.
constexpr uint16_t kMaxSongMessage = kSongMessageMax;
// Samples the reader keeps track of (sample mode makes each an instrument).
constexpr int kMaxItSamples = kMaxInstruments;
// Channels an IT pattern can address.
constexpr int kItChannels = 64;

// One cell as the file gives it after the channel masks and remembered
// values are applied: note 0..119, 254 cut, 255 off, 120..253 fade, or
// kItNoNote; instrument 1-based (0 none); volume-column byte (kItNoVolume
// none); command 1 A .. 26 Z (0 none) and parameter.
struct ItCell {
  uint8_t note;
  uint8_t instrument;
  uint8_t volume;
  uint8_t command;
  uint8_t param;
};
constexpr uint8_t kItNoNote = 0xFD;
constexpr uint8_t kItNoVolume = 0xFF;
constexpr uint8_t kItNoteCut = 254;
constexpr uint8_t kItNoteOff = 255;
constexpr uint8_t kItLastNote = 119;

// Song flags that change the conversion.
constexpr uint16_t kItFlagStereo = 0x01;
constexpr uint16_t kItFlagInstruments = 0x04;
constexpr uint16_t kItFlagLinearSlides = 0x08;
constexpr uint16_t kItFlagOldEffects = 0x10;
constexpr uint16_t kItFlagLinkedPortamento = 0x20;

// Clears what the reader keeps per channel over the patterns before a load.
void ClearItEffectMemory();
// One cell of internal channel `channel` as the packed patterns keep it: the
// note in the player's terms (kItStoredCut a cut), the 0-based instrument,
// the file's command letter (1 A .. 26 Z; kNoEffect none) and parameter as
// written (a jump's order turned into the song's by `orderMap`), and the
// file's volume-column byte. Counts the macros the card cannot play.
void StoreItCell(int channel, const ItCell& in, const uint8_t* orderMap, Cell* out);
constexpr uint8_t kItStoredCut = 0xFD;
// A stored cell into the player's cell: volume or column command, effect
// code and parameter, a zero parameter taking the one last given in
// `memory` (a channel's kEffectMemorySlots, updated), or counting as
// written where `memory` is null. `flags` are the song's.
void ConvertItCell(uint8_t* memory, const Cell& in, uint16_t flags, Cell* out);

// The block compression of 8- and 16-bit samples: one block's `inBytes`
// bytes into `count` samples (bytes, or 16-bit little-endian words) at out.
// doubleDelta: the later variant, whose values are summed twice. False when
// the block is damaged (a width out of range or data that run out).
bool DecodeItBlock(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t count, bool sixteenBit,
                   bool doubleDelta);
// Samples one compressed block holds at most.
constexpr uint32_t kItBlockSamples8 = 0x8000;
constexpr uint32_t kItBlockSamples16 = 0x4000;

// What a song asks of the card that it lacks: instruments with a filter
// (cutoff or resonance, or a pitch envelope used as a filter), pattern
// commands that select or set a filter, and commands that send MIDI
// messages. Counted by the last IT load.
struct ItUnsupported {
  uint16_t filterInstruments;
  uint32_t filterCommands;
  uint32_t midiCommands;
};

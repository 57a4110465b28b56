// Pattern cells as the player's pattern query gives them, and their tracker
// notation in the conventions of the song's format.
#pragma once

#include <cstdint>
#include <string>

namespace hx {

// One cell of a pattern as the player's pattern query gives it.
struct PatternCell {
  uint8_t note;        // FFh none, FEh key off, else octave << 4 | semitone
  uint8_t instrument;  // 0-based; FFh none
  uint8_t effect;      // the player's effect code; 7Fh none
  uint8_t parameter;
  uint8_t volume;  // 0..64 set, F0h..FFh none
};
static_assert(sizeof(PatternCell) == 5);
// The player's channels, and so the cells of a pattern row.
constexpr int kPatternChannels = 32;
// The channels the library's row queries and mutes reach: IT songs use up
// to 64.
constexpr int kMostRowChannels = 64;
constexpr uint8_t kNoNote = 0xFF;
constexpr uint8_t kKeyOff = 0xFE;
constexpr uint8_t kNoInstrument = 0xFF;
constexpr uint8_t kNoEffect = 0x7F;
constexpr uint8_t kNoVolume = 0xFF;
constexpr PatternCell kEmptyCell{kNoNote, kNoInstrument, kNoEffect, 0, kNoVolume};

// The player's format codes.
constexpr uint8_t kFormatMod = 1;
constexpr uint8_t kFormatS3m = 2;
constexpr uint8_t kFormatXm = 3;
constexpr uint8_t kFormatIt = 4;

// Tracker notation of one cell's parts, in the conventions of the song's
// format (S3M letters, IT's on those, or the MOD and XM digits and letters).
// IT counts its octaves from one higher than the player keeps them: its
// middle C is C-5.
std::string NoteText(uint8_t note, uint8_t format = 0);
std::string InstrumentText(uint8_t instrument, uint8_t format);
// The volume column: "v64" for a volume; XM's column commands as the
// tracker writes them, a sign or letter and the digit ("-3" slide down, "+3"
// up, "D3" and "U3" fine down and up, "S3" vibrato speed, "V3" depth, "P3"
// panning, "L3" and "R3" panning slides, "M3" tone portamento).
std::string VolumeText(uint8_t volume, uint8_t format);
std::string EffectText(uint8_t effect, uint8_t parameter, uint8_t format);

}  // namespace hx

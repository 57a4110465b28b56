// A small writer of S3M modules from a compact description, used by the
// tests' fixtures and by the song compiler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace s3m {

// Note bytes as the file stores them: octave in the high nibble, semitone
// 0..11 in the low nibble; 254 key off; 255 no note.
constexpr uint8_t kNoNote = 255;
constexpr uint8_t kKeyOff = 254;
constexpr uint8_t Note(int octave, int semitone) { return static_cast<uint8_t>((octave << 4) | semitone); }
// Effect letters: command 1 is 'A', ... 26 is 'Z'.
constexpr uint8_t Cmd(char letter) { return static_cast<uint8_t>(letter - 'A' + 1); }

struct Cell {
  int channel = 0;  // file channel 0..31
  uint8_t note = kNoNote;
  uint8_t instrument = 0;  // 1-based as in the file; 0 none
  uint8_t volume = 255;    // 0..64, 255 none
  uint8_t command = 0;     // 0 none, 1..26 (A..Z)
  uint8_t info = 0;
};

struct Pattern {
  // Up to 64 rows; each row lists the cells it holds. Missing rows are empty.
  std::vector<std::vector<Cell>> rows;
  // When set, these bytes are written as the packed data instead of `rows`
  // (for malformed-data fixtures); the length word is still computed.
  std::vector<uint8_t> rawData;
  bool useRaw = false;
  // When not negative, written as the length word instead of the computed
  // one (the computed word counts the packed data and the word itself).
  int lengthWord = -1;
};

struct Instrument {
  uint8_t type = 1;              // 1 sampled; anything else: no sound
  std::string name;              // up to 28 characters
  std::string fileName;          // up to 12 characters
  std::vector<uint8_t> data;     // the file's sample bytes (unsigned 8-bit unless the flags say otherwise)
  uint32_t length = 0xFFFFFFFF;  // written length in samples; default from data.size()
  bool sixteenBit = false;       // flag bit 2: little-endian 16-bit samples
  bool stereo = false;           // flag bit 1: the left channel's samples, then the right's
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  bool loop = false;
  uint8_t volume = 64;
  uint32_t c2Rate = 8363;
};

struct Module {
  std::string name;             // up to 28 characters
  std::vector<uint8_t> orders;  // pattern numbers, 254 skip, 255 end
  uint16_t flags = 0;
  uint16_t trackerVersion = 0x1320;
  uint16_t sampleFormat = 2;  // 2: unsigned samples
  uint8_t globalVolume = 64;
  uint8_t initialSpeed = 6;
  uint8_t initialTempo = 125;
  uint8_t masterVolume = 0xB0;  // bit 7: stereo
  uint8_t ultraClickRemoval = 0;
  bool writePanning = false;    // default-pan marker FCh and the 32-byte block
  uint8_t channelSettings[32];  // defaults: 0..7 left (0..7), 8..15 right (8..15) for the first `channels`, rest 255
  uint8_t panning[32];          // written when writePanning
  std::vector<Instrument> instruments;
  std::vector<Pattern> patterns;

  // Sets channels 0..n-1 enabled (alternating left 0..7, right 8..15 as trackers do), the rest off.
  explicit Module(int channels = 4);
};

// The file's bytes. Layout: header, orders, instrument and pattern pointers,
// the panning block when asked for, then the instrument headers, the
// patterns and last the sample data, each starting on a 16-byte boundary;
// the file ends right after the last sample's data.
std::vector<uint8_t> Write(const Module& module);

// A pattern's packed rows as the file stores them after the length word
// (64 rows; `rawData` when `useRaw`).
std::vector<uint8_t> PackPattern(const Pattern& pattern);

// Where Write puts things, for tests that cut or patch files.
struct Layout {
  std::vector<uint32_t> instrumentHeaders;  // file offset of each instrument header
  std::vector<uint32_t> patterns;           // file offset of each pattern's length word
  std::vector<uint32_t> sampleData;         // file offset of each instrument's data (0: none)
  uint32_t size = 0;
};
Layout LayoutOf(const Module& module);

}  // namespace s3m

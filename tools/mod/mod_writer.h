// A small writer of MOD modules from a compact description, used by the
// tests' fixtures and as seeds for the fuzzer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mod {

// Amiga period of a note for finetune 0: octave 1..3 as the trackers count
// them (C-1 is 856, C-2 428, C-3 214), semitone 0..11; octaves 0 and 4
// (the extended range some trackers write) double octave 1 or halve
// octave 3. Patterns store these whatever a sample's finetune.
uint16_t Period(int octave, int semitone);

struct Cell {
  int channel = 0;      // 0 .. channels - 1
  uint16_t period = 0;  // 0 no note (12 bits are stored)
  uint8_t sample = 0;   // 1-based; 0 none (31-sample files store 5 bits)
  uint8_t effect = 0;   // 0..15 (0 with parameter 0: none)
  uint8_t parameter = 0;
};

struct Pattern {
  // Up to 64 rows; each row lists the cells it holds. Missing rows are empty.
  std::vector<std::vector<Cell>> rows;
};

struct Sample {
  std::string name;          // up to 22 characters
  std::vector<int8_t> data;  // signed 8-bit; an odd size is padded with one 0
  int finetune = 0;          // -8..7
  uint8_t volume = 64;
  uint32_t loopStart = 0;   // bytes, even
  uint32_t loopLength = 0;  // bytes, even; 0 or 2: no loop
  int lengthWords = -1;     // when not negative, written instead of the data's length
};

struct Module {
  std::string name;                // up to 20 characters
  std::string signature = "M.K.";  // at offset 1080; empty: a 15-sample file without one
  int channels = 4;                // channels per row as the signature says
  std::vector<uint8_t> orders;     // up to 128 pattern numbers
  uint8_t restart = 127;           // the byte after the song length
  int patternCount = -1;           // patterns stored; default: highest order + 1
  std::vector<Sample> samples;     // up to 31 (15 without a signature)
  std::vector<Pattern> patterns;
};

// The file's bytes: title, sample headers, song length, restart byte, 128
// orders, signature, patterns (64 rows of channels x 4 bytes; FLT8 stores
// each pattern as two 4-channel halves, left channels first) and the sample
// data in sample order.
std::vector<uint8_t> Write(const Module& module);

// Where Write puts things, for tests that cut or patch files.
struct Layout {
  uint32_t patterns = 0;             // file offset of the first pattern
  uint32_t patternSize = 0;          // bytes per stored pattern
  std::vector<uint32_t> sampleData;  // file offset of each sample's data
  uint32_t size = 0;
};
Layout LayoutOf(const Module& module);

}  // namespace mod

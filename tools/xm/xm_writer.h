// A small writer of XM modules from a compact description, used by the
// tests' fixtures and the fuzzer's seeds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xm {

// Note numbers as the file stores them: 1 is C-0, 12 x octave + semitone + 1;
// 97 key off; 0 no note.
constexpr uint8_t kNoNote = 0;
constexpr uint8_t kKeyOff = 97;
constexpr uint8_t Note(int octave, int semitone) { return static_cast<uint8_t>(octave * 12 + semitone + 1); }

// Effect numbers: '0'..'9' are 0..9, 'A'..'Z' are 10..35.
constexpr uint8_t Fx(char c) { return static_cast<uint8_t>(c >= '0' && c <= '9' ? c - '0' : c - 'A' + 10); }

// Volume-column bytes.
constexpr uint8_t kNoVolume = 0;
constexpr uint8_t Volume(int v) { return static_cast<uint8_t>(0x10 + v); }  // set 0..64
constexpr uint8_t VolumeSlideDown(int y) { return static_cast<uint8_t>(0x60 + y); }
constexpr uint8_t VolumeSlideUp(int y) { return static_cast<uint8_t>(0x70 + y); }
constexpr uint8_t FineVolumeDown(int y) { return static_cast<uint8_t>(0x80 + y); }
constexpr uint8_t FineVolumeUp(int y) { return static_cast<uint8_t>(0x90 + y); }
constexpr uint8_t VibratoSpeed(int y) { return static_cast<uint8_t>(0xA0 + y); }
constexpr uint8_t VibratoDepth(int y) { return static_cast<uint8_t>(0xB0 + y); }
constexpr uint8_t SetPanning(int y) { return static_cast<uint8_t>(0xC0 + y); }
constexpr uint8_t PanSlideLeft(int y) { return static_cast<uint8_t>(0xD0 + y); }
constexpr uint8_t PanSlideRight(int y) { return static_cast<uint8_t>(0xE0 + y); }
constexpr uint8_t TonePortamento(int y) { return static_cast<uint8_t>(0xF0 + y); }

struct Cell {
  int channel = 0;
  uint8_t note = kNoNote;
  uint8_t instrument = 0;  // 1-based as in the file; 0 none
  uint8_t volume = kNoVolume;
  uint8_t effect = 0;  // with param 0: none
  uint8_t param = 0;
};

struct Pattern {
  int rows = 64;  // 1..256 (written as it stands, so 0 and more can be tried)
  // cells[r] lists row r's cells; missing rows are empty.
  std::vector<std::vector<Cell>> cells;
  // Cells written in full (five bytes) instead of packed.
  bool unpacked = false;
  // When set, these bytes are the pattern data (for malformed-data fixtures).
  std::vector<uint8_t> rawData;
  bool useRaw = false;
  uint32_t headerSize = 9;
};

struct Envelope {
  std::vector<std::pair<uint16_t, uint16_t>> points;  // (tick, value 0..64)
  uint8_t flags = 0;                                  // bit 0 on, bit 1 sustain, bit 2 loop
  uint8_t sustain = 0;
  uint8_t loopStart = 0;
  uint8_t loopEnd = 0;
};
constexpr uint8_t kEnvelopeOn = 1;
constexpr uint8_t kEnvelopeSustain = 2;
constexpr uint8_t kEnvelopeLoop = 4;

constexpr uint8_t kLoopNone = 0;
constexpr uint8_t kLoopForward = 1;
constexpr uint8_t kLoopPingPong = 2;

struct Sample {
  std::string name;           // up to 22 characters
  std::vector<int16_t> data;  // sample values: -128..127 for 8-bit data
  bool sixteenBit = false;
  uint8_t loopType = kLoopNone;
  uint32_t loopStart = 0;   // in samples
  uint32_t loopLength = 0;  // in samples
  uint8_t volume = 64;
  int8_t finetune = 0;  // 1/128 semitone
  uint8_t panning = 128;
  int8_t relativeNote = 0;  // semitones
  // Written length in bytes instead of the data's (for cut-off fixtures).
  uint32_t lengthBytes = 0xFFFFFFFF;
};

struct Instrument {
  std::string name;  // up to 22 characters
  uint8_t type = 0;
  std::array<uint8_t, 96> noteMap{};  // sample for each note
  Envelope volumeEnvelope;
  Envelope panningEnvelope;
  uint8_t vibratoType = 0;
  uint8_t vibratoSweep = 0;
  uint8_t vibratoDepth = 0;
  uint8_t vibratoRate = 0;
  uint16_t fadeout = 0;
  std::vector<Sample> samples;
  // 0: 263 with samples, 29 without (as trackers write them).
  uint32_t headerSize = 0;
  uint32_t sampleHeaderSize = 40;
};

struct Module {
  std::string name;  // up to 20 characters
  std::string tracker = "FastTracker v2.00";
  uint16_t version = 0x0104;
  uint32_t headerSize = 276;  // counted from its own field at offset 60
  std::vector<uint8_t> orders;
  uint16_t songLength = 0xFFFF;  // 0xFFFF: the number of orders
  uint16_t restart = 0;
  uint16_t channels = 4;
  uint16_t flags = 1;  // bit 0: linear frequency table
  uint16_t speed = 6;
  uint16_t tempo = 125;
  std::vector<Pattern> patterns;
  std::vector<Instrument> instruments;
  // Written counts instead of the vectors' sizes (0xFFFF: the sizes).
  uint16_t patternCount = 0xFFFF;
  uint16_t instrumentCount = 0xFFFF;
};

// The file's bytes: header, patterns, then each instrument with its sample
// headers and its delta-coded sample data.
std::vector<uint8_t> Write(const Module& module);

// A pattern's data as the file stores them after its header.
std::vector<uint8_t> PackPattern(const Pattern& pattern, int channels);

// Delta coding of sample values as the file stores them.
std::vector<uint8_t> DeltaCode(const Sample& sample);

// Where Write puts things, for tests that cut or patch files.
struct Layout {
  std::vector<uint32_t> patterns;                 // file offset of each pattern header
  std::vector<uint32_t> instruments;              // file offset of each instrument header
  std::vector<std::vector<uint32_t>> sampleData;  // per instrument, file offset of each sample's data
  uint32_t size = 0;
};
Layout LayoutOf(const Module& module);

// A sample of n values of a looping ramp or square, for fixtures.
Sample SquareSample(uint32_t n = 2000, bool sixteenBit = false);

}  // namespace xm

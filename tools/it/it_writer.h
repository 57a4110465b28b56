// A small writer of IT modules from a compact description, used by the
// tests' fixtures and the fuzzer's seeds: patterns packed with channel masks
// and remembered values, instruments in the new or the old format with
// envelopes, samples plain, delta-coded or compressed in either variant.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace it {

// Notes as the file stores them: 0..119 (C-0 = 0, the tracker's C-5 = 60),
// 255 off, 254 cut, 246 fade.
constexpr uint8_t kNoNote = 0xFD;  // no note in the cell (never written)
constexpr uint8_t kNoteOff = 255;
constexpr uint8_t kNoteCut = 254;
constexpr uint8_t kNoteFade = 246;
constexpr uint8_t Note(int octave, int semitone) { return static_cast<uint8_t>(octave * 12 + semitone); }
constexpr uint8_t kNoVolume = 0xFF;  // no volume-column byte
// Commands: 'A'..'Z' as 1..26.
constexpr uint8_t Fx(char c) { return static_cast<uint8_t>(c - 'A' + 1); }

struct Cell {
  int channel = 0;  // 0..63
  uint8_t note = kNoNote;
  uint8_t instrument = 0;  // 1-based; 0 none
  uint8_t volume = kNoVolume;
  uint8_t command = 0;
  uint8_t param = 0;
};

struct Pattern {
  int rows = 64;
  std::vector<std::vector<Cell>> cells;  // cells[r]: row r's
};

// Envelope flags as the file has them.
constexpr uint8_t kEnvelopeOn = 0x01;
constexpr uint8_t kEnvelopeLoop = 0x02;
constexpr uint8_t kEnvelopeSustain = 0x04;
constexpr uint8_t kEnvelopeCarry = 0x08;  // a new note takes the envelope on from where it is
constexpr uint8_t kEnvelopeFilter = 0x80;  // the pitch envelope drives a filter

struct Envelope {
  std::vector<std::pair<uint16_t, int8_t>> points;  // (tick, value: 0..64, or -32..32 for pan and pitch)
  uint8_t flags = 0;
  uint8_t loopStart = 0, loopEnd = 0, sustainStart = 0, sustainEnd = 0;
};

enum class Compression { kNone, kBlocks, kBlocksDoubleDelta };

struct Sample {
  std::string name;
  std::vector<int16_t> data;  // values: -128..127 for 8-bit data
  bool sixteenBit = false;
  bool stereo = false;        // data hold the left half, then the right (written as given)
  bool signedData = true;     // false: written unsigned
  bool delta = false;         // plain data delta-coded
  Compression compression = Compression::kNone;
  bool loop = false, pingPong = false;
  uint32_t loopStart = 0, loopEnd = 0;  // in samples
  bool sustainLoop = false, sustainPingPong = false;
  uint32_t sustainStart = 0, sustainEnd = 0;
  uint8_t volume = 64;
  uint8_t globalVolume = 64;
  int pan = -1;  // 0..64, -1 none
  uint32_t c5Speed = 8363;
  uint8_t vibratoSpeed = 0, vibratoDepth = 0, vibratoRate = 0, vibratoType = 0;
  // Frames written in the header instead of the data's (for cut-off fixtures).
  uint32_t frames = 0xFFFFFFFF;
};

struct Instrument {
  std::string name;
  bool oldFormat = false;  // the format before version 2.00 (volume envelope only)
  uint8_t newNoteAction = 0;  // 0 cut, 1 continue, 2 off, 3 fade
  uint8_t duplicateCheck = 0;  // 0 off, 1 note, 2 sample, 3 instrument
  uint8_t duplicateAction = 0;  // 0 cut, 1 off, 2 fade
  uint16_t fadeout = 0;
  uint8_t globalVolume = 128;
  int pan = -1;  // 0..64, -1 none
  int filterCutoff = -1, filterResonance = -1;  // 0..127, -1 none
  int8_t pitchPanSeparation = 0;  // -32..32
  uint8_t pitchPanCentre = 60;    // the note the separation counts from
  uint8_t randomVolume = 0;       // percent, 0..100
  uint8_t randomPan = 0;          // 0..64
  // Per key (0..119): note played and sample (1-based, 0 none). Empty:
  // every key plays itself with `sample`.
  std::vector<std::pair<uint8_t, uint8_t>> keyboard;
  uint8_t sample = 1;
  Envelope volumeEnvelope, panningEnvelope, pitchEnvelope;
};

struct Module {
  std::string name;
  std::vector<uint8_t> orders;  // written with the end marker after them
  uint16_t flags = 0x01 | 0x08;  // stereo, linear slides; 0x04 instruments, 0x10 old effects, 0x20 linked G
  uint16_t createdWith = 0x0214;
  uint16_t compatibleWith = 0x0214;
  uint8_t globalVolume = 128, mixVolume = 48, speed = 6, tempo = 125, separation = 128;
  std::array<uint8_t, 64> channelPan = [] {
    std::array<uint8_t, 64> a{};
    a.fill(32);
    return a;
  }();
  std::array<uint8_t, 64> channelVolume = [] {
    std::array<uint8_t, 64> a{};
    a.fill(64);
    return a;
  }();
  std::string message;
  // Macros written as the file's own configuration when not empty: 16
  // selectable ones, then 128 fixed ones.
  std::vector<std::string> macros;
  std::vector<Pattern> patterns;
  std::vector<Instrument> instruments;
  std::vector<Sample> samples;
};

// The file's bytes.
std::vector<uint8_t> Write(const Module& module);

// A sample's data as the file stores them (compressed when it says so).
std::vector<uint8_t> SampleData(const Sample& sample);

// The block compression of sample values: 8-bit (values -128..127) or
// 16-bit, each block with its length before it; doubleDelta the later
// variant.
std::vector<uint8_t> Compress(const std::vector<int16_t>& values, bool sixteenBit, bool doubleDelta);

// Where Write puts things, for tests that cut or patch files.
struct Layout {
  std::vector<uint32_t> patterns, instruments, samples;  // header offsets
  std::vector<uint32_t> sampleData;                      // data offsets
  uint32_t size = 0;
};
Layout LayoutOf(const Module& module);

// A looping square wave of n values, for fixtures.
Sample SquareSample(uint32_t n = 2000, bool sixteenBit = false);

}  // namespace it

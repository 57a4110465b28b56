// Instrument synthesis for the song compiler. Everything is integer
// arithmetic on fixed-point values, so a run gives the same bytes on every
// machine and with every compiler setting.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace song {

// An instrument definition as the score gives it: a kind and its
// parameters (numbers, or words for the waveform).
struct InstrumentDef {
  std::string name;
  std::string kind;
  std::map<std::string, std::string> params;
  int line = 0;
};

// A synthesised sample, ready for the module.
struct Sample {
  std::vector<uint8_t> data;  // unsigned 8-bit, 80h is silence
  bool loop = false;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint32_t rate = 8363;  // the rate at which note C-4 plays the data
  uint8_t volume = 64;
};

// Builds the sample; on a bad definition returns false with a message.
bool Synthesise(const InstrumentDef& def, Sample* out, std::string* error);

// The kinds and parameters understood, for the compiler's help text.
const char* SynthesisHelp();

}  // namespace song

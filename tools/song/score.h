// The song compiler's score: its model and its reader (the format is
// described in README.md).
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/s3m/s3m_writer.h"
#include "tools/song/synth.h"

namespace song {

struct ScoreError {
  int line;
  std::string message;
};

// Throws a ScoreError for the line.
[[noreturn]] inline void Fail(int line, const std::string& message) { throw ScoreError{line, message}; }

// One cell of a track or pattern; fields unset are left to other layers.
struct Cell {
  bool hasNote = false;
  uint8_t note = s3m::kNoNote;
  bool hasInstrument = false;
  uint8_t instrument = 0;  // 1-based; 0 none
  bool hasVolume = false;
  uint8_t volume = 255;
  bool hasEffect = false;
  uint8_t command = 0;
  uint8_t info = 0;
  bool Empty() const { return !hasNote && !hasInstrument && !hasVolume && !hasEffect; }
};

struct Track {
  std::vector<Cell> rows;
  int line = 0;
};

struct PatternDef {
  std::string name;
  int rows = 64;
  int line = 0;
  std::map<int, std::vector<Cell>> channels;  // channel -> 64 cells
};

struct ChannelDef {
  std::string name;
  int pan = 8;
  int instrument = 0;  // for notes written in pattern lines
};

struct Score {
  std::string title = "untitled";
  int speed = 6;
  int tempo = 125;
  int globalVolume = 64;
  std::vector<ChannelDef> channels;
  int controlChannel = -1;
  std::vector<song::InstrumentDef> instruments;
  std::map<std::string, int> instrumentIndex;  // name -> 1-based
  std::map<std::string, Track> tracks;
  std::vector<PatternDef> patterns;
  std::map<std::string, int> patternIndex;
  std::vector<std::pair<int, int>> order;  // pattern index, line
};

// Reads a whole score; throws ScoreError at the first fault.
Score ParseScore(std::istream& in);
// Ends shorter patterns with a pattern break on the control channel.
void AddBreaks(Score& score);

}  // namespace song

// halvex-play's command line: the modes, the options, the usage text.
#pragma once

#include <string>
#include <vector>

namespace hx {

enum class Mode { Play, Render, Info, Rows };

// --card: which card of the family the PC has. ForMode: the later one in the
// exact mode, the first in the as-built mode.
enum class Card { ForMode, First, Later };

// --loops forever.
constexpr int kLoopsForever = -1;

struct PlayOptions {
  Mode mode = Mode::Play;
  std::vector<std::string> files;
  std::string out;     // --render: a file, or "-" for standard output
  double seconds = 0;  // 0: no time limit
  double start = 0;    // seconds into the song
  int loops = 0;       // 0: not given; kLoopsForever
  int rate = 44100;
  bool rateGiven = false;
  std::string format;  // --format: a sound format's name; empty: OUT's extension says
  bool force = false;
  bool shuffle = false;
  bool repeat = false;
  bool lowPass = true;
  // Tracker pitch and timing (SetExactMode); --as-built: the original
  // player's arithmetic.
  bool exact = true;
  Card card = Card::ForMode;
  double gainDb = 0;  // --gain: added to the song's output level
  bool samples = false;  // --info lists instrument and sample names
  bool json = false;     // --info and --rows: one JSON object per file
  int jobs = 1;          // --info and --rows: files read at once
  bool message = false;  // --info prints the song's message
  int subsong = 0;       // --subsong, from 1; 0: not given (the first)
  int stereo = -1;       // --stereo, percent; -1: not given (the separation the player was built with)
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Whether the PC has the later card (16 MiB, 44 100 Hz at any voice count).
inline bool LaterCard(const PlayOptions& o) { return o.card == Card::ForMode ? o.exact : o.card == Card::Later; }
// The arithmetic and the card, as the live display shows them: "exact, later card".
inline std::string ModeText(const PlayOptions& o) {
  return std::string(o.exact ? "exact" : "as-built") + (LaterCard(o) ? ", later card" : ", first card");
}

std::string PlayUsage();
std::string PlayVersion();
// On a bad command line returns false with a message for the user. Every
// argument is looked at, so a bad option is an error wherever --help stands.
bool ParsePlayOptions(const std::vector<std::string>& args, PlayOptions& o, std::string& error);

// Strict numbers: digits with an optional fraction ("10", "2.5"); no signs,
// blanks, exponents or hexadecimal.
bool ParseDecimal(const std::string& text, double& value);
// A time: seconds ("90", "12.5"), or minutes and seconds ("1:30", "1:02.5"),
// or hours, minutes and seconds ("1:00:00").
bool ParseTime(const std::string& text, double& seconds);
// "1:23" (or "1:02:03" past an hour).
std::string FormatTime(double seconds);

// The order the files play or render in: as given, or shuffled.
std::vector<std::string> PlayOrder(const PlayOptions& o);

}  // namespace hx

// halvex-play's command line: the modes, the options, the usage text.
#pragma once

#include <string>
#include <vector>

namespace hx {

enum class Mode { Play, Render, Info, Rows };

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
  bool exact = false;    // tracker pitch and timing (SetExactMode)
  bool samples = false;  // --info lists instrument and sample names
  bool quiet = false;
  bool help = false;
  bool version = false;
};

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

}  // namespace hx

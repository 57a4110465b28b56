// halvex-play's command line.
#include "host/play_options.h"

#include <cmath>
#include <cstdlib>

namespace hx {

std::string PlayUsage() {
  return R"(usage: halvex-play [options] FILE

Plays a module through the virtual PC's sound card and the player.

  halvex-play FILE          play in real time on the audio device, with a
                            live display on a terminal, until the song first
                            wraps or stops
  --render OUT.wav FILE     write the song to OUT.wav (44 100 Hz 16-bit
                            stereo) as fast as possible, until it first wraps
  --seconds N               (play, render) stop after N seconds
  --loops N                 (play, render) stop when the song has wrapped N
                            times
  --info FILE               one "key: value" line each for name, format,
                            orders, patterns, instruments, channels, used
                            channels, card memory, module bytes, duration
  --rows FILE               one line "SECONDS ORDER ROW" for every row
                            started, until the song first wraps or stops
  --no-lowpass              the card's output without its low-pass stage
  --help                    this text

Keys while playing: space pause, + and - master volume, < and > previous and
next order, 1 to 9 and 0 mute or unmute channels 1 to 10, q quit.

Exit code: 0, 1 when the file cannot be played, 2 for bad options.
)";
}

bool ParsePlayOptions(const std::vector<std::string>& args, PlayOptions& o, std::string& error) {
  std::vector<std::string> files;
  bool modeSet = false;
  auto setMode = [&](Mode m) {
    if (modeSet && o.mode != m) {
      error = "--render, --info and --rows exclude each other";
      return false;
    }
    o.mode = m;
    modeSet = true;
    return true;
  };
  auto number = [&](const std::string& name, const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(value > 0) || value > 1e6) {
      error = name + " takes a positive number (got \"" + text + "\")";
      return false;
    }
    return true;
  };
  bool filesOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (filesOnly || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      files.push_back(a);
      continue;
    }
    if (a == "--") {
      filesOnly = true;
      continue;
    }
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    std::string v;
    double d = 0;
    if (a == "--render") {
      if (!setMode(Mode::Render) || !value(o.out)) return false;
    } else if (a == "--info") {
      if (!setMode(Mode::Info)) return false;
    } else if (a == "--rows") {
      if (!setMode(Mode::Rows)) return false;
    } else if (a == "--seconds") {
      if (!value(v) || !number(a, v, d)) return false;
      o.seconds = d;
    } else if (a == "--loops") {
      if (!value(v) || !number(a, v, d)) return false;
      if (d != std::floor(d) || d > 254) {
        error = "--loops takes a whole number from 1 to 254";
        return false;
      }
      o.loops = static_cast<int>(d);
    } else if (a == "--no-lowpass") {
      o.lowPass = false;
    } else if (a == "--help") {
      o.help = true;
      return true;
    } else {
      error = "unknown option " + a + " (see halvex-play --help)";
      return false;
    }
  }
  if (files.size() != 1) {
    error = files.empty() ? "no module file given" : "only one module file at a time";
    return false;
  }
  o.file = files[0];
  if ((o.seconds > 0 || o.loops > 0) && (o.mode == Mode::Info || o.mode == Mode::Rows)) {
    error = "--seconds and --loops go with playing or --render";
    return false;
  }
  return true;
}

}  // namespace hx

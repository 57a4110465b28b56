// The halvex command line: host options for the virtual PC, everything else
// for the DOS program.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "assets/assets.h"
#include "host/intro/halvex.h"

namespace hx {

namespace {

bool ParseGus(const std::string& value, HalvexOptions& out, std::string& error) {
  if (value == "none") {
    out.gusNone = true;
    return true;
  }
  bool ok = !value.empty() && value.size() <= 4;
  unsigned port = 0;
  for (char c : value) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) ok = false;
    else port = port * 16 + static_cast<unsigned>(digit);
  }
  if (!ok || port < 0x200 || port > 0x280 || port % 0x10 != 0) {
    error = "--gus takes a hexadecimal port from 200 to 280 in steps of 10, or none (got \"" + value + "\")";
    return false;
  }
  out.gusNone = false;
  out.gusBase = static_cast<uint16_t>(port);
  return true;
}

// Seconds as digits with an optional fraction ("12", "30.5"): no signs,
// blanks, exponents or other bases.
bool ParseSeconds(const std::string& text, double& out) {
  size_t digits = 0, point = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') ++digits;
    else if (text[i] == '.' && point == std::string::npos) point = i;
    else return false;
  }
  if (digits == 0 || point == 0 || point + 1 == text.size() || text.size() > 16) return false;
  out = std::strtod(text.c_str(), nullptr);
  return true;
}

bool ParseStills(const std::string& value, HalvexOptions& out, std::string& error) {
  if (value == "scenes") {
    out.stillScenes = true;
    return true;
  }
  std::stringstream list(value);
  std::string item;
  bool any = false;
  while (std::getline(list, item, ',')) {
    double t = 0;
    if (!ParseSeconds(item, t)) {
      error = "--stills takes seconds of virtual time as T1,T2,... (such as 12,30.5) or the word scenes (got \"" +
              value + "\")";
      return false;
    }
    if (t >= kShowSeconds) {
      std::ostringstream text;
      text << "--stills " << item << ": past the end of the show, which lasts " << kShowSeconds << " s";
      error = text.str();
      return false;
    }
    out.stillTimes.push_back(item);
    any = true;
  }
  if (!any || (!value.empty() && value.back() == ',')) {
    error = "--stills needs a time after each comma (got \"" + value + "\")";
    return false;
  }
  return true;
}

}  // namespace

bool ParseHalvexOptions(const std::vector<std::string>& args, HalvexOptions& out, std::string& error) {
  out = HalvexOptions{};
  bool dosOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (dosOnly || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      out.dosArguments.push_back(arg);
      continue;
    }
    if (arg == "--") {
      dosOnly = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    auto takeValue = [&](std::string& v) {
      if (hasValue) {
        v = value;
        return true;
      }
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    auto noValue = [&] {
      if (hasValue) {
        error = name + " takes no value";
        return false;
      }
      return true;
    };
    std::string v;
    if (name == "--gus") {
      if (!takeValue(v) || !ParseGus(v, out, error)) return false;
    } else if (name == "--headless") {
      if (!noValue()) return false;
      out.headless = true;
    } else if (name == "--dir") {
      if (!takeValue(v)) return false;
      if (v.empty()) {
        error = "--dir needs a folder";
        return false;
      }
      out.dir = v;
    } else if (name == "--record") {
      if (!takeValue(v)) return false;
      if (v.empty()) {
        error = "--record needs a folder";
        return false;
      }
      out.record = v;
    } else if (name == "--video") {
      if (!noValue()) return false;
      out.video = true;
    } else if (name == "--stills") {
      if (!takeValue(v) || !ParseStills(v, out, error)) return false;
    } else if (name == "--still-size") {
      if (!takeValue(v)) return false;
      if (!ParseStillSize(v, out.stillSize)) {
        error = "--still-size takes 320x200, 640x480 or 1280x960 (got \"" + v + "\")";
        return false;
      }
    } else if (name == "--fullscreen") {
      if (!noValue()) return false;
      out.fullScreen = true;
    } else if (name == "--scaling") {
      if (!takeValue(v)) return false;
      if (v == "sharp") out.scaling = Scaling::kSharp;
      else if (v == "linear") out.scaling = Scaling::kLinear;
      else {
        error = "--scaling takes sharp or linear (got \"" + v + "\")";
        return false;
      }
    } else if (name == "--quiet") {
      if (!noValue()) return false;
      out.quiet = true;
    } else if (name == "--version") {
      if (!noValue()) return false;
      out.version = true;
    } else if (name == "--exit") {
      if (!noValue()) return false;
      out.exitAtEnd = true;
    } else if (name == "--no-lowpass") {
      if (!noValue()) return false;
      out.lowPass = false;
    } else if (name == "--help") {
      if (!noValue()) return false;
      out.help = true;
    } else {
      error = "unknown option " + name + " (see halvex --help; arguments for the DOS program go after --)";
      return false;
    }
  }
  if ((out.video || out.stillScenes || !out.stillTimes.empty()) && out.record.empty()) {
    error = "--video and --stills need --record DIR";
    return false;
  }
  return true;
}

std::string HalvexUsage() {
  return R"(usage: halvex [host options] [DOS arguments]

Runs the intro on a virtual PC with a VGA card and a sound card: in a window
with sound when a display is present, else headless.

Host options (two dashes; they belong to the virtual PC, never to the
program):
  --gus PORT       fit the sound card at this base port, hexadecimal, 200 to
                   280 in steps of 10 (default 220); the program finds it by
                   itself, or is told with -b (-b240 needs --gus 240)
  --gus none       no sound card in the PC
  --headless       no window and no sound; the PC runs as fast as it can
  --dir DIR        the DOS current directory (default: the current folder);
                   without a plim.s3m there the built-in song is offered
  --record DIR     (headless) write DIR/audio.wav, 44 100 Hz 16-bit stereo;
                   implies --headless
  --video          with --record: DIR/video.mp4 (pictures and sound) through
                   ffmpeg when it is installed (320 x 200 shown at 4:3), else
                   DIR/video.y4m (pictures only, 640 x 480); at 70.086 frames
                   a second, ending with 4 s of the closing screen
  --stills T1,T2,...
                   with --record: DIR/still-T.png of the first frame shown at
                   or after T seconds of virtual time (T below 80.8, where the
                   show ends)
  --stills scenes  with --record: DIR/scene-00.png (the opening scene) and
                   DIR/scene-01.png ... scene-25.png: each scene when its
                   actions are done (after its fade-in); a scene that ends
                   dark (a caption that flashes, a fade-out, a stretch) at the
                   frame of its actions where the most was lit
  --still-size S   stills and screenshots: 640x480 (default) or 1280x960, the
                   4:3 picture a monitor showed, or 320x200, the frame as the
                   card held it (720 x 400 for the text screens)
  --fullscreen     (window) start in full screen
  --scaling MODE   (window) sharp (default): whole multiples of the picture's
                   pixels, then a last linear step to keep 4:3; linear: linear
                   filtering all the way
  --exit           (window) leave as soon as the program ends instead of
                   keeping the last screen
  --no-lowpass     the card's output without its analogue low-pass stage
  --quiet          no program text or progress on the terminal; only errors
                   and warnings
  --version        the version
  --help           this text
  --               everything after it goes to the DOS program

DOS arguments (everything else, in order):
  -bxxx            the card's base port as three characters (-b240)
  -ix              the interrupt line (-i5, -i11)
  -dx              the DMA channel (-d3)
  -? or /?         the program's help text

Window keys: Alt+Enter or F11 full screen (the mouse pointer hides there),
P or Pause to pause and go on, . (full stop) one frame further while paused,
F12 a PNG screenshot into the current folder, Escape or closing the window
quits.

Ctrl-C or SIGTERM ends a run early; a recording keeps what was recorded up to
then, each file complete and valid (a still not yet taken is not written).

Exit code: the program's (0); 2 for bad host options; 1 when an output
cannot be written or an asked-for still was not taken; 130 after Ctrl-C,
143 after SIGTERM.
)";
}

vpc::MachineConfig HalvexMachineConfig(const HalvexOptions& options, std::FILE* mirror) {
  vpc::MachineConfig config;
  if (options.gusNone) config.gusBases.clear();
  else config.gusBases = {options.gusBase};
  config.lowPass = options.lowPass;
  config.dosDirectory = options.dir;
  config.arguments = options.dosArguments;
  if (BuiltinSongSize > 0)
    config.builtinFiles["plim.s3m"] = std::vector<uint8_t>(BuiltinSong, BuiltinSong + BuiltinSongSize);
  config.consoleMirror = mirror;
  config.consoleMirrorColours = mirror != nullptr && isatty(fileno(mirror));
  return config;
}

int HalvexMain(const std::vector<std::string>& args) {
  HalvexOptions options;
  std::string error;
  if (!ParseHalvexOptions(args, options, error)) {
    std::cerr << "halvex: " << error << "\n";
    return 2;
  }
  if (options.help) {
    std::cout << HalvexUsage();
    return 0;
  }
  if (options.version) {
    std::cout << "halvex " << kHostVersion << "\n";
    return 0;
  }
  std::error_code ec;
  std::filesystem::file_status dir = std::filesystem::status(options.dir, ec);
  if (!std::filesystem::is_directory(dir)) {
    std::cerr << "halvex: --dir " << options.dir << ": "
              << (std::filesystem::exists(dir) ? "not a folder" : "no such folder") << "\n";
    return 2;
  }
  std::FILE* mirror = options.quiet ? nullptr : stdout;
  if (options.headless || !options.record.empty()) return RunHeadless(options, mirror);
  return RunWindow(options);
}

}  // namespace hx

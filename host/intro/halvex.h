// halvex: the intro's command line, the window host (SDL2) and the headless
// host with its recorders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/common/pictures.h"
#include "machine/machine.h"

namespace hx {

// How the window scales the picture to 4:3.
enum class Scaling {
  kSharp,   // whole multiples of the picture, then a last linear step to 4:3
  kLinear,  // linear filtering straight to the window's size
};

// What a window test sees and does once per turn of the window's loop (not
// on the command line).
struct WindowProbe {
  uint64_t frame = 0;  // frames shown so far
  uint64_t changed = 0;    // of them, frames whose picture differed from the one before
  uint64_t presented = 0;  // pictures the window drew: each changed one, and redraws the window asked for
  int64_t nanos = 0;   // the machine's time
  bool paused = false;
  bool fullScreen = false;
  bool cursorShown = true;
  int x = 0, y = 0, width = 0, height = 0;  // where the picture is drawn
};

struct HalvexOptions {
  bool gusNone = false;
  uint16_t gusBase = 0x220;
  bool headless = false;
  std::string dir = ".";
  std::string record;  // empty: no recording
  bool video = false;
  std::vector<std::string> stillTimes;  // as typed, in seconds
  bool stillScenes = false;
  StillSize stillSize = StillSize::k640x480;  // stills and screenshots
  bool exitAtEnd = false;
  bool fullScreen = false;
  Scaling scaling = Scaling::kSharp;
  bool lowPass = true;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> dosArguments;
  // For tests of the window host, not on the command line: run without
  // pacing, and act as if the window were closed at that frame (0: never);
  // a hook called once per turn of the window's loop, which may push events.
  bool unpaced = false;
  uint64_t closeAtFrame = 0;
  std::function<void(const WindowProbe&)> windowProbe;
};

// The show lasts this long from power-on to the closing screen; stills are
// taken before it ends.
constexpr double kShowSeconds = 80.8;
// How long the video holds the closing screen after the program has ended.
constexpr double kClosingHoldSeconds = 4.0;

constexpr const char* kHostVersion = "1.1";

// Splits the command line into host options (two dashes) and the DOS
// program's arguments. On a bad host option returns false with a message.
bool ParseHalvexOptions(const std::vector<std::string>& args, HalvexOptions& out, std::string& error);
std::string HalvexUsage();

// The machine for a run of the intro: card, DOS folder, arguments, the
// built-in song, the console mirror.
vpc::MachineConfig HalvexMachineConfig(const HalvexOptions& options, std::FILE* mirror);

// Runs the intro without a window, as fast as the machine goes, recording
// what the options ask for. Returns the program's exit code, or 1 when an
// output cannot be written.
int RunHeadless(const HalvexOptions& options, std::FILE* mirror);
// Runs the intro in a window with sound; falls back to headless without a
// display. Returns the exit code.
int RunWindow(const HalvexOptions& options);

// Where the window draws the picture: the largest 4:3 rectangle in the
// window, centred; and, for sharp scaling, the picture in whole multiples of
// its pixels that fits that rectangle (at least the picture itself).
struct PictureRect {
  int x, y, width, height;
};
PictureRect FourByThree(int width, int height);
PictureRect WholeMultiples(int width, int height, const PictureRect& place);

// The whole program: arguments without the program name.
int HalvexMain(const std::vector<std::string>& args);

}  // namespace hx

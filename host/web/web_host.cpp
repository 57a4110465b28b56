// The page's host of the intro: the virtual PC driven a frame (or a stretch
// of virtual time) at a call from the page's worker, which passes on the
// frames and the sound through these functions. (Modules play in a program
// of their own, web_player.cpp.)
#include <emscripten/emscripten.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "host/common/pictures.h"
#include "host/web/web_sound.h"
#include "intro/intro.h"
#include "machine/machine.h"
#include "player/player.h"

namespace {

using hx::web::sound;

constexpr const char* kDosFolder = "/dos";
// Room kept free in the ring beyond a slice's own sound: the card hands its
// output over in blocks (at least every 5 ms), so a slice may end with one
// more block than its time holds.
constexpr size_t kAudioSliceMargin = 4096;
constexpr double kFramesPerMs = vpc::Gus::kOutputRate / 1000.0;

struct Grab {
  double seconds = 0;
  bool taken = false;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

struct Session {
  std::unique_ptr<vpc::Machine> machine;
  // The picture last composed, as RGBA for the canvas; every frame's in a
  // paced run.
  std::vector<uint8_t> picture;
  int width = 0;
  int height = 0;
  uint64_t pictureNumber = 0;
  bool showEveryFrame = true;
  std::vector<Grab> grabs;
  std::vector<uint8_t> still;
  int stillWidth = 0;
  int stillHeight = 0;
};

Session g;

void ToRgba(const uint8_t* rgb, int width, int height, std::vector<uint8_t>& out) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  out.resize(pixels * 4);
  const uint8_t* in = rgb;
  uint8_t* o = out.data();
  for (size_t i = 0; i < pixels; ++i, in += 3, o += 4) {
    o[0] = in[0];
    o[1] = in[1];
    o[2] = in[2];
    o[3] = 255;
  }
}

void ToRgba(const vpc::Frame& frame, std::vector<uint8_t>& out) {
  ToRgba(frame.rgb.data(), frame.width, frame.height, out);
}

// A still as the native recorder writes it by default (4:3, 640 x 480).
void StillOf(const vpc::Frame& frame, int& width, int& height, std::vector<uint8_t>& rgba) {
  hx::Picture still;
  hx::MakeStill(frame, hx::StillSize::k640x480, still);
  width = still.width;
  height = still.height;
  ToRgba(still.rgb.data(), still.width, still.height, rgba);
}

void QueueAudio(const int16_t* stereo, size_t frames) { sound.ring.Write(stereo, frames); }

bool GrabDue(vpc::Nanos time) {
  for (const Grab& grab : g.grabs)
    if (!grab.taken && static_cast<double>(time) >= grab.seconds * 1e9) return true;
  return false;
}

void Reset() {
  g.machine.reset();
  Session fresh;
  fresh.grabs = std::move(g.grabs);
  g = std::move(fresh);
  hx::web::ResetSound();
}

void AttachOutputs(vpc::Machine& machine) {
  if (vpc::Gus* gus = machine.gus()) gus->SetAudioSink(QueueAudio);
  machine.vga().SetFrameListener(
      [](const vpc::Frame& frame) {
        if (g.showEveryFrame) {
          ToRgba(frame, g.picture);
          g.width = frame.width;
          g.height = frame.height;
          g.pictureNumber = frame.number + 1;
        }
        // Each grab is the first frame shown at or after its time.
        for (Grab& grab : g.grabs) {
          if (grab.taken || static_cast<double>(frame.time) < grab.seconds * 1e9) continue;
          grab.taken = true;
          StillOf(frame, grab.width, grab.height, grab.rgba);
        }
      },
      [](uint64_t, vpc::Nanos time) { return g.showEveryFrame || GrabDue(time); });
}

}  // namespace

extern "C" {

// Sets the times of the grabs (seconds, comma-separated) for the next run.
EMSCRIPTEN_KEEPALIVE void hx_set_grabs(const char* list) {
  g.grabs.clear();
  std::string items = list ? list : "";
  size_t start = 0;
  while (start <= items.size()) {
    size_t end = items.find(',', start);
    if (end == std::string::npos) end = items.size();
    std::string item = items.substr(start, end - start);
    char* stop = nullptr;
    double t = std::strtod(item.c_str(), &stop);
    if (!item.empty() && stop == item.c_str() + item.size() && t >= 0.0 && t <= 86400.0) {
      Grab grab;
      grab.seconds = t;
      g.grabs.push_back(std::move(grab));
    }
    start = end + 1;
  }
}

// Starts the intro; with `ownSong` the plim.s3m the page put into the DOS
// folder plays instead of the built-in song.
EMSCRIPTEN_KEEPALIVE void hx_start_intro(int ownSong, int everyFrame) {
  Reset();
  mkdir(kDosFolder, 0755);
  if (!ownSong) std::remove("/dos/plim.s3m");
  vpc::MachineConfig config;
  config.dosDirectory = kDosFolder;
  if (BuiltinSongSize > 0)
    config.builtinFiles["plim.s3m"] = std::vector<uint8_t>(BuiltinSong, BuiltinSong + BuiltinSongSize);
  g.showEveryFrame = everyFrame != 0;
  g.machine = std::make_unique<vpc::Machine>(config);
  AttachOutputs(*g.machine);
  g.machine->Start([] {
    ResetPlayer();
    RunTimeline();
  });
}

// One slice: until the next frame starts (atFrame) or `budgetMs` of virtual
// time has passed (0: no limit), and never further than the sound ring has
// room for. Returns 0 when the ring had no room and nothing ran. The outcome
// is read with hx_state.
EMSCRIPTEN_KEEPALIVE int hx_step(int atFrame, double budgetMs) {
  if (!g.machine) return 0;
  const size_t space = sound.ring.Space();
  if (space < kAudioSliceMargin * 2) return 0;
  const double roomMs = static_cast<double>(space - kAudioSliceMargin) / kFramesPerMs;
  const double ms = budgetMs > 0 ? std::min(budgetMs, roomMs) : roomMs;
  g.machine->RunSlice(static_cast<vpc::Nanos>(ms * 1e6), atFrame != 0);
  return 1;
}

// 0: nothing loaded, 1: running, 2: ended.
EMSCRIPTEN_KEEPALIVE int hx_state() {
  if (!g.machine) return 0;
  return g.machine->ProgramRunning() ? 1 : 2;
}

EMSCRIPTEN_KEEPALIVE int hx_exit_code() { return g.machine ? g.machine->ExitCode() : 0; }
EMSCRIPTEN_KEEPALIVE double hx_virtual_seconds() {
  return g.machine ? static_cast<double>(g.machine->Now()) / 1e9 : 0.0;
}
EMSCRIPTEN_KEEPALIVE double hx_frame_count() {
  return g.machine ? static_cast<double>(g.machine->vga().FrameCount()) : 0;
}

// The picture last composed (RGBA), its size and its number (+1; 0: none).
EMSCRIPTEN_KEEPALIVE const uint8_t* hx_picture() { return g.picture.data(); }
EMSCRIPTEN_KEEPALIVE int hx_picture_width() { return g.width; }
EMSCRIPTEN_KEEPALIVE int hx_picture_height() { return g.height; }
EMSCRIPTEN_KEEPALIVE double hx_picture_number() { return static_cast<double>(g.pictureNumber); }

// A still of the frame shown now, as the native recorder makes them.
EMSCRIPTEN_KEEPALIVE int hx_still() {
  if (!g.machine) return 0;
  vpc::Frame frame;
  g.machine->vga().ComposeNow(frame);
  StillOf(frame, g.stillWidth, g.stillHeight, g.still);
  return g.stillWidth > 0 ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const uint8_t* hx_still_pixels() { return g.still.data(); }
EMSCRIPTEN_KEEPALIVE int hx_still_width() { return g.stillWidth; }
EMSCRIPTEN_KEEPALIVE int hx_still_height() { return g.stillHeight; }

// The picture of the frame shown now, composed on demand (an unpaced run
// shows one now and then).
EMSCRIPTEN_KEEPALIVE void hx_compose_now() {
  if (!g.machine) return;
  vpc::Frame frame;
  g.machine->vga().ComposeNow(frame);
  ToRgba(frame, g.picture);
  g.width = frame.width;
  g.height = frame.height;
  ++g.pictureNumber;
}

EMSCRIPTEN_KEEPALIVE int hx_grab_count() { return static_cast<int>(g.grabs.size()); }
EMSCRIPTEN_KEEPALIVE double hx_grab_seconds(int i) { return g.grabs[static_cast<size_t>(i)].seconds; }
EMSCRIPTEN_KEEPALIVE int hx_grab_taken(int i) { return g.grabs[static_cast<size_t>(i)].taken ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int hx_grab_width(int i) { return g.grabs[static_cast<size_t>(i)].width; }
EMSCRIPTEN_KEEPALIVE int hx_grab_height(int i) { return g.grabs[static_cast<size_t>(i)].height; }
EMSCRIPTEN_KEEPALIVE const uint8_t* hx_grab_pixels(int i) { return g.grabs[static_cast<size_t>(i)].rgba.data(); }

// Ends whatever runs (the machine and its program are let go).
EMSCRIPTEN_KEEPALIVE void hx_stop() { Reset(); }

}  // extern "C"

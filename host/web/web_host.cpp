// The page's host: the virtual PC driven a frame (or a stretch of virtual
// time) at a call from the page's script, which shows the frames, plays the
// sound and reads the player's place through these functions.
#include <emscripten/emscripten.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "host/common/pictures.h"
#include "intro/intro.h"
#include "libhalvex/module_setup.h"
#include "libhalvex/row_watcher.h"
#include "machine/machine.h"
#include "player/player.h"

namespace {

constexpr const char* kDosFolder = "/dos";
// The sound kept for the page between its pulls: a little over a second.
constexpr size_t kAudioRingFrames = 65536;

constexpr uint32_t kFnvStart = 2166136261u;

enum class Kind { None, Intro, Module };

struct Grab {
  double seconds = 0;
  bool taken = false;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

struct Session {
  Kind kind = Kind::None;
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
  // The card's output: FNV-1a over every sample as the WAV recorder writes
  // them, and a ring the page drains.
  uint32_t audioHash = kFnvStart;
  uint64_t audioFrames = 0;
  std::vector<int16_t> ring = std::vector<int16_t>(kAudioRingFrames * 2);
  size_t ringRead = 0;  // in frames, both counting from the start
  size_t ringWrite = 0;
  uint64_t audioDropped = 0;
  // The module's program.
  std::string moduleName;
  uint8_t loadResult = kLoadOk;
  bool loaded = false;
  std::string songName;
  double totalSeconds = -1;  // unknown
  std::string status;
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

void HashAudio(const int16_t* stereo, size_t frames) {
  uint32_t h = g.audioHash;
  const size_t samples = frames * 2;
  for (size_t i = 0; i < samples; ++i) {
    const uint16_t s = static_cast<uint16_t>(stereo[i]);
    h = (h ^ (s & 0xFF)) * 16777619u;
    h = (h ^ (s >> 8)) * 16777619u;
  }
  g.audioHash = h;
  g.audioFrames += frames;
}

void QueueAudio(const int16_t* stereo, size_t frames) {
  HashAudio(stereo, frames);
  for (size_t i = 0; i < frames; ++i) {
    if (g.ringWrite - g.ringRead >= kAudioRingFrames) {
      // The page does not keep up (muted, or hidden): the oldest goes.
      ++g.ringRead;
      ++g.audioDropped;
    }
    const size_t slot = (g.ringWrite % kAudioRingFrames) * 2;
    g.ring[slot] = stereo[2 * i];
    g.ring[slot + 1] = stereo[2 * i + 1];
    ++g.ringWrite;
  }
}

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

uint8_t SetUpAndLoad(const std::string& dosName) {
  const hx::LoadOutcome load = hx::SetUpAndLoad(dosName, false);
  return load.card ? load.result : 0xFF;
}

// The module's length, played on a machine of its own to its first wrap.
double MeasureSong(const std::string& dosName) {
  vpc::MachineConfig config;
  config.dosDirectory = kDosFolder;
  vpc::Machine machine(config);
  double seconds = -1;
  machine.Run([&] {
    ResetPlayer();
    if (SetUpAndLoad(dosName) != kLoadOk) return;
    StartPlayback(0xFF, 0x24, 1);
    seconds = hx::SecondsToFirstWrap();
    FreeModule();
  });
  return seconds;
}

// The module's program, as halvex-play renders: load, then the sound from
// the start of playback to the song's first wrap (or stop).
void ModuleProgram() {
  ResetPlayer();
  g.loadResult = SetUpAndLoad(g.moduleName);
  if (g.loadResult != kLoadOk) {
    if (g.loadResult != 0xFF) FreeModule();
    return;
  }
  g.loaded = true;
  g.songName = hx::SongName();
  vpc::Machine& machine = *vpc::Machine::Current();
  // What the load's time held is left out.
  machine.gus()->FlushAudio();
  g.audioHash = kFnvStart;
  g.audioFrames = 0;
  g.ringRead = g.ringWrite;
  // At the player program's output level for the song.
  hx::SetSongOutputLevel(machine, 0);
  StartPlayback(0xFF, 0x24, 1);
  const vpc::Nanos start = machine.Now();
  auto played = [&] { return static_cast<double>(machine.Now() - start) / 1e9; };
  hx::SongEnd end(1);
  while (!end.Reached() && played() < hx::kLongestSong) BiosWait(0, end.Pending() ? 400 : 20000);
  FreeModule();
}

void AppendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
}

}  // namespace

extern "C" {

// Sets the times of the grabs (seconds, comma-separated) for the next run.
EMSCRIPTEN_KEEPALIVE void hx_set_grabs(const char* list) {
  g.grabs.clear();
  std::string text = list ? list : "";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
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
  g.kind = Kind::Intro;
  g.showEveryFrame = everyFrame != 0;
  g.machine = std::make_unique<vpc::Machine>(config);
  AttachOutputs(*g.machine);
  g.machine->Start([] {
    ResetPlayer();
    RunTimeline();
  });
}

// Starts playing the module the page put at /dos/NAME. Returns 0, or 1 when
// the name cannot be a DOS program's.
EMSCRIPTEN_KEEPALIVE int hx_start_module(const char* name) {
  Reset();
  std::string dosName = name ? name : "";
  if (dosName.empty() || dosName.size() > 255) return 1;
  g.kind = Kind::Module;
  g.moduleName = dosName;
  g.totalSeconds = MeasureSong(dosName);
  vpc::MachineConfig config;
  config.dosDirectory = kDosFolder;
  g.showEveryFrame = false;
  g.machine = std::make_unique<vpc::Machine>(config);
  AttachOutputs(*g.machine);
  g.machine->Start(ModuleProgram);
  return 0;
}

// One slice: until the next frame starts (atFrame) or `budgetMs` of virtual
// time has passed (0: no limit). The outcome is read with hx_state.
EMSCRIPTEN_KEEPALIVE void hx_step(int atFrame, double budgetMs) {
  if (!g.machine) return;
  const vpc::Nanos budget = budgetMs > 0 ? static_cast<vpc::Nanos>(budgetMs * 1e6) : vpc::kNever;
  g.machine->RunSlice(budget, atFrame != 0);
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

// Sound: frames waiting, and a pull of up to `max` frames as float pairs
// (left, right interleaved) into `out`; returns how many.
EMSCRIPTEN_KEEPALIVE int hx_audio_available() { return static_cast<int>(g.ringWrite - g.ringRead); }
EMSCRIPTEN_KEEPALIVE int hx_audio_take(float* out, int max) {
  int n = 0;
  while (n < max && g.ringRead < g.ringWrite) {
    const size_t slot = (g.ringRead % kAudioRingFrames) * 2;
    out[2 * n] = static_cast<float>(g.ring[slot]) / 32768.0f;
    out[2 * n + 1] = static_cast<float>(g.ring[slot + 1]) / 32768.0f;
    ++g.ringRead;
    ++n;
  }
  return n;
}
EMSCRIPTEN_KEEPALIVE double hx_audio_hash() { return static_cast<double>(g.audioHash); }
EMSCRIPTEN_KEEPALIVE double hx_audio_frames() { return static_cast<double>(g.audioFrames); }

// The player's place for the page's live display, as JSON.
EMSCRIPTEN_KEEPALIVE const char* hx_player_status() {
  std::string& s = g.status;
  s = "{";
  if (g.kind == Kind::Module && g.machine) {
    g.machine->MakeCurrent();
    char buffer[160];
    if (!g.loaded) {
      std::snprintf(buffer, sizeof buffer, "\"loaded\":false,\"result\":%u", static_cast<unsigned>(g.loadResult));
      s += buffer;
    } else {
      s += "\"loaded\":true,\"name\":\"";
      AppendEscaped(s, g.songName);
      std::snprintf(
          buffer, sizeof buffer,
          "\",\"order\":%u,\"orders\":%u,\"pattern\":%u,\"row\":%u,\"elapsed\":%.3f,\"total\":%.3f,\"levels\":[",
          static_cast<unsigned>(GetCurrentOrder()), static_cast<unsigned>(GetSongLength()),
          static_cast<unsigned>(GetCurrentPattern()), static_cast<unsigned>(GetCurrentRow()), hx::PlayedSeconds(),
          g.totalSeconds);
      s += buffer;
      const uint16_t channels = GetChannelCount();
      for (uint16_t c = 0; c < channels; ++c) {
        std::snprintf(buffer, sizeof buffer, "%s%u", c ? "," : "", static_cast<unsigned>(GetChannelLevel(c)));
        s += buffer;
      }
      s += "]";
    }
  }
  s += "}";
  return s.c_str();
}

// Pause for the module: the player's own pause (the card keeps running).
EMSCRIPTEN_KEEPALIVE void hx_stop() { Reset(); }

}  // extern "C"

int main() { return 0; }

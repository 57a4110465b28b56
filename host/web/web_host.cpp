// The page's host: the virtual PC driven a frame (or a stretch of virtual
// time) at a call from the page's worker, which passes on the frames, the
// sound and the player's place through these functions.
#include <emscripten/emscripten.h>

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "host/common/pictures.h"
#include "host/web/audio_ring.h"
#include "intro/intro.h"
#include "libhalvex/module_setup.h"
#include "libhalvex/notation.h"
#include "libhalvex/row_watcher.h"
#include "machine/gus_registers.h"
#include "machine/machine.h"
#include "player/player.h"

namespace {

constexpr const char* kDosFolder = "/dos";
// The sound kept for the worker between its pulls: about a second and a half.
constexpr size_t kAudioRingFrames = 65536;
// Room kept free in the ring beyond a slice's own sound: the card hands its
// output over in blocks (at least every 5 ms), so a slice may end with one
// more block than its time holds.
constexpr size_t kAudioSliceMargin = 4096;
constexpr double kFramesPerMs = vpc::Gus::kOutputRate / 1000.0;
// Playback loops forever for SongEnd at this count (only a stop ends it).
constexpr int kLoopForever = 256;
// Rows shown each side of the playing one.
constexpr int kRowsAround = 32;

constexpr uint32_t kFnvStart = 2166136261u;
// Frames kept from the start of the hashed sound.
constexpr size_t kKeptFrames = 22050;

enum class Kind { None, Intro, Module };

struct Grab {
  double seconds = 0;
  bool taken = false;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// What the page asked of the module's program, taken up between its waits.
struct Requests {
  bool seek = false;
  double seekTo = 0;
  bool mutes = false;
  uint32_t muteMask = 0;
  bool loopChanged = false;
  bool loop = false;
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
  // The card's output on its way to the page, and FNV-1a over every sample
  // taken out of it, in the order and form of the WAV recorder's samples.
  hx::AudioRing ring{kAudioRingFrames};
  uint32_t audioHash = kFnvStart;
  uint64_t audioFrames = 0;
  // Sound made while a seek runs the song on is thrown away.
  bool silent = false;
  // Rises at every seek: the sound the page holds from before is stale.
  uint32_t audioEpoch = 0;
  // Frames of the song's sound that came before those hashed (a seek).
  uint64_t audioOffset = 0;
  std::vector<int16_t> kept;
  // The module's program.
  std::string moduleName;
  uint8_t loadResult = kLoadOk;
  bool loaded = false;
  std::string songName;
  double totalSeconds = -1;  // unknown
  bool loop = false;
  uint32_t muteMask = 0;
  Requests requests;
  std::string status;
};

Session g;
std::string text;  // the last JSON handed out (facts, probe)
std::vector<uint8_t> rendered;  // the last WAV made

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

uint32_t HashSample(uint32_t h, int16_t sample) {
  const uint16_t s = static_cast<uint16_t>(sample);
  h = (h ^ (s & 0xFF)) * 16777619u;
  return (h ^ (s >> 8)) * 16777619u;
}

// Frames taken out of the ring, hashed as the interleaved 16-bit samples
// they were.
void HashTaken(const float* left, const float* right, size_t frames) {
  uint32_t h = g.audioHash;
  for (size_t i = 0; i < frames; ++i) {
    h = HashSample(h, static_cast<int16_t>(left[i] * 32768.0f));
    h = HashSample(h, static_cast<int16_t>(right[i] * 32768.0f));
  }
  g.audioHash = h;
  // The first frames hashed, kept for a closer look (interleaved).
  for (size_t i = 0; i < frames && g.kept.size() < kKeptFrames * 2; ++i) {
    g.kept.push_back(static_cast<int16_t>(left[i] * 32768.0f));
    g.kept.push_back(static_cast<int16_t>(right[i] * 32768.0f));
  }
  g.audioFrames += frames;
}

void QueueAudio(const int16_t* stereo, size_t frames) {
  if (g.silent) return;
  g.ring.Write(stereo, frames);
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
  fresh.audioEpoch = g.audioEpoch + 1;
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

// Runs `program` to its end on a machine of its own with a player state of
// its own, beside the session's (which is left as it was).
void RunAside(const std::function<void(vpc::Machine&)>& program) {
  PlayerState* previous = CurrentPlayerState();
  PlayerState* own = NewPlayerState();
  if (own == nullptr) return;
  SelectPlayerState(own);
  {
    vpc::MachineConfig config;
    config.dosDirectory = kDosFolder;
    vpc::Machine machine(config);
    machine.Run([&] { program(machine); });
  }
  SelectPlayerState(previous);
  DeletePlayerState(own);
  if (g.machine) g.machine->MakeCurrent();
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

void ApplyMutes(uint32_t mask) {
  for (uint16_t ch = 0; ch < hx::kPatternChannels; ++ch) SetChannelMute(ch, (mask >> ch) & 1u);
}

// The module's program, as halvex-play plays: load, then the sound from the
// start of playback to the song's first wrap (or stop; with the loop on,
// until a stop), taking up the page's requests between its waits.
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
  // What the load's time held is left out, and the hash starts here.
  g.silent = true;
  machine.gus()->FlushAudio();
  g.silent = false;
  g.ring.Drop();
  g.audioHash = kFnvStart;
  g.audioFrames = 0;
  g.audioOffset = 0;
  const uint64_t firstFrame = machine.gus()->FramesRendered();
  // At the player program's output level for the song.
  hx::SetSongOutputLevel(machine, 0);
  StartPlayback(0xFF, 0x24, 1);
  if (g.muteMask != 0) ApplyMutes(g.muteMask);
  const vpc::Nanos start = machine.Now();
  auto played = [&] { return static_cast<double>(machine.Now() - start) / 1e9; };
  hx::SongEnd end(g.loop ? kLoopForever : 1);
  while (!end.Reached() && (g.loop || played() < hx::kLongestSong)) {
    Requests r = g.requests;
    g.requests = Requests{};
    if (r.loopChanged && r.loop != g.loop) {
      g.loop = r.loop;
      // Off: the song ends at its next wrap from here.
      end = hx::SongEnd(g.loop ? kLoopForever : GetLoopCount() + 1);
    }
    if (r.mutes && r.muteMask != g.muteMask) {
      g.muteMask = r.muteMask;
      ApplyMutes(g.muteMask);
    }
    if (r.seek) {
      machine.gus()->FlushAudio();
      g.ring.Drop();
      ++g.audioEpoch;
      const bool on = hx::SeekSong(std::max(0.0, r.seekTo), false, g.silent);
      // The sound's hash starts again with the sound from there, the
      // audioOffset'th frame since the start of playback.
      g.silent = true;
      machine.gus()->FlushAudio();
      g.silent = false;
      g.ring.Drop();
      g.audioHash = kFnvStart;
      g.audioFrames = 0;
      g.kept.clear();
      g.audioOffset = machine.gus()->FramesRendered() - firstFrame;
      // A move back starts the song again: its mutes too.
      if (g.muteMask != 0) ApplyMutes(g.muteMask);
      if (!on) break;
      if (!g.loop) end = hx::SongEnd(GetLoopCount() + 1);
      continue;
    }
    BiosWait(0, end.Pending() ? 400 : 20000);
  }
  FreeModule();
  g.loaded = false;  // its place is gone with it
}

void AppendEscaped(std::string& out, const std::string& s) {
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", u);
      out += b;
    } else {
      out.push_back(c);
    }
  }
}

void AppendString(std::string& out, const char* key, const std::string& value) {
  out += '"';
  out += key;
  out += "\":\"";
  AppendEscaped(out, value);
  out += '"';
}

void AppendNumber(std::string& out, const char* key, double value) {
  char b[64];
  std::snprintf(b, sizeof b, "\"%s\":%.3f", key, value);
  out += b;
}

const char* FormatName(uint8_t format) {
  switch (format) {
    case hx::kFormatMod: return "MOD";
    case hx::kFormatS3m: return "S3M";
    case hx::kFormatXm: return "XM";
    default: return "?";
  }
}

// Card voices sounding now: started and not silent.
int VoicesInUse(vpc::Machine& machine) {
  vpc::Gus* gus = machine.gus();
  if (gus == nullptr) return 0;
  int n = 0;
  for (int v = 0; v < gus->ActiveVoices(); ++v) {
    const vpc::Gus::Voice& voice = gus->VoiceState(v);
    if ((voice.control & vpc::gf1::kCtlStopped) == 0 && voice.volume > 0x800) ++n;
  }
  return n;
}

// The loaded song's facts: its name, format and counts, and the names of
// its instruments and samples (where the credits often are).
void AppendFacts(std::string& s) {
  AppendString(s, "name", hx::SongName());
  s += ',';
  AppendString(s, "format", FormatName(GetFormat()));
  char b[160];
  std::snprintf(b, sizeof b, ",\"channels\":%u,\"orders\":%u,\"patterns\":%u,\"instrumentCount\":%u,\"cardMemory\":%u",
                static_cast<unsigned>(GetUsedChannels()), static_cast<unsigned>(GetSongLength()),
                static_cast<unsigned>(GetPatternCount()), static_cast<unsigned>(GetInstrumentCount()),
                static_cast<unsigned>(GetCardMemoryUsed()));
  s += b;
  s += ",\"instruments\":[";
  for (uint16_t i = 0; i < GetInstrumentCount(); ++i) {
    s += i ? ",{" : "{";
    AppendString(s, "name", hx::NameAt(GetInstrument(i), 28));
    s += ",\"samples\":[";
    for (uint16_t k = 0; k < GetSampleCount(i); ++k) {
      s += k ? ",\"" : "\"";
      AppendEscaped(s, hx::NameAt(GetSampleHeader(i, k), 22));
      s += '"';
    }
    s += "]}";
  }
  s += ']';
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
  g.kind = Kind::Intro;
  g.showEveryFrame = everyFrame != 0;
  g.machine = std::make_unique<vpc::Machine>(config);
  AttachOutputs(*g.machine);
  g.machine->Start([] {
    ResetPlayer();
    RunTimeline();
  });
}

// Functions that run a machine of their own (or start one) switch between
// fibers on the way, which leaves their return value to the script
// unreliable: they return nothing, and what they found is read afterwards
// with hx_result (1 or 0) and hx_text.
int result = 0;

// Starts playing the module the page put at /dos/NAME, `total` seconds long
// (below 0: measured here first), muted by `muteMask`, looping or not.
// hx_result: 1, or 0 when the name cannot be a DOS program's.
EMSCRIPTEN_KEEPALIVE void hx_start_module(const char* name, double total, int loop, double muteMask) {
  Reset();
  result = 0;
  std::string dosName = name ? name : "";
  if (dosName.empty() || dosName.size() > 255) return;
  g.kind = Kind::Module;
  g.moduleName = dosName;
  g.totalSeconds = total >= 0 ? total : MeasureSong(dosName);
  g.loop = loop != 0;
  g.muteMask = static_cast<uint32_t>(muteMask);
  vpc::MachineConfig config;
  config.dosDirectory = kDosFolder;
  g.showEveryFrame = false;
  g.machine = std::make_unique<vpc::Machine>(config);
  AttachOutputs(*g.machine);
  g.machine->Start(ModuleProgram);
  result = 1;
}
EMSCRIPTEN_KEEPALIVE int hx_result() { return result; }
EMSCRIPTEN_KEEPALIVE const char* hx_text() { return text.c_str(); }

// One slice: until the next frame starts (atFrame) or `budgetMs` of virtual
// time has passed (0: no limit), and never further than the sound ring has
// room for. Returns 0 when the ring had no room and nothing ran. The outcome
// is read with hx_state.
EMSCRIPTEN_KEEPALIVE int hx_step(int atFrame, double budgetMs) {
  if (!g.machine) return 0;
  const size_t space = g.ring.Space();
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

// Sound: frames waiting, and a pull of up to `max` frames into `left` and
// `right`; returns how many. Everything taken is hashed.
EMSCRIPTEN_KEEPALIVE int hx_audio_available() { return static_cast<int>(g.ring.Available()); }
EMSCRIPTEN_KEEPALIVE int hx_audio_take(float* left, float* right, int max) {
  const size_t n = g.ring.Take(left, right, static_cast<size_t>(std::max(max, 0)));
  HashTaken(left, right, n);
  return static_cast<int>(n);
}
// Takes everything waiting without handing it on (nobody listens).
EMSCRIPTEN_KEEPALIVE void hx_audio_drain() {
  static float left[4096], right[4096];
  while (size_t n = g.ring.Take(left, right, 4096)) HashTaken(left, right, n);
}
EMSCRIPTEN_KEEPALIVE double hx_audio_hash() { return static_cast<double>(g.audioHash); }
EMSCRIPTEN_KEEPALIVE double hx_audio_frames() { return static_cast<double>(g.audioFrames); }
EMSCRIPTEN_KEEPALIVE double hx_audio_refused() { return static_cast<double>(g.ring.Refused()); }
EMSCRIPTEN_KEEPALIVE const int16_t* hx_audio_kept() { return g.kept.data(); }
EMSCRIPTEN_KEEPALIVE int hx_audio_kept_frames() { return static_cast<int>(g.kept.size() / 2); }
EMSCRIPTEN_KEEPALIVE double hx_audio_offset() { return static_cast<double>(g.audioOffset); }
EMSCRIPTEN_KEEPALIVE double hx_audio_epoch() { return static_cast<double>(g.audioEpoch); }

// The player's place for the page's live display, as JSON: the song's place
// and state, each channel's level and mute, the card's voices sounding, and
// the pattern's rows around the playing one in the song's notation.
EMSCRIPTEN_KEEPALIVE const char* hx_player_status() {
  std::string& s = g.status;
  s = "{";
  if (g.kind == Kind::Module && g.machine) {
    g.machine->MakeCurrent();
    char buffer[200];
    if (!g.loaded) {
      std::snprintf(buffer, sizeof buffer, "\"loaded\":false,\"result\":%u", static_cast<unsigned>(g.loadResult));
      s += buffer;
    } else {
      const uint8_t format = GetFormat();
      const int order = GetCurrentOrder(), orders = GetSongLength();
      const int pattern = GetCurrentPattern(), row = GetCurrentRow();
      const int rows = orders > 0 ? GetPatternRows(static_cast<uint16_t>(std::min(order, orders - 1))) : 64;
      const int channels = std::min<int>(GetUsedChannels(), hx::kPatternChannels);
      const int firstRow = std::max(0, row - kRowsAround), lastRow = std::min(rows - 1, row + kRowsAround);
      s += "\"loaded\":true,";
      AppendString(s, "name", g.songName);
      s += ',';
      AppendString(s, "format", FormatName(format));
      std::snprintf(buffer, sizeof buffer,
                    ",\"order\":%d,\"orders\":%d,\"pattern\":%d,\"row\":%d,\"rows\":%d,\"speed\":%d,\"tempo\":%d,"
                    "\"channels\":%d,\"voices\":%d,\"loop\":%s,\"firstRow\":%d,",
                    order, orders, pattern, row, rows, static_cast<int>(GetSpeed()), static_cast<int>(GetTempo()),
                    channels, VoicesInUse(*g.machine), g.loop ? "true" : "false", firstRow);
      s += buffer;
      AppendNumber(s, "elapsed", hx::PlayedSeconds());
      s += ',';
      AppendNumber(s, "total", g.totalSeconds);
      s += ",\"levels\":[";
      for (int c = 0; c < channels; ++c) {
        std::snprintf(buffer, sizeof buffer, "%s%d", c ? "," : "", GetChannelLevel(static_cast<uint16_t>(c)));
        s += buffer;
      }
      s += "],\"muted\":[";
      for (int c = 0; c < channels; ++c) s += (c ? "," : "") + std::string(IsChannelMuted(static_cast<uint16_t>(c)) ? "1" : "0");
      s += "],\"lines\":[";
      uint8_t cells[hx::kPatternChannels * sizeof(hx::PatternCell)];
      for (int r = firstRow; r <= lastRow; ++r) {
        s += r > firstRow ? ",[" : "[";
        hx::PatternCell line[hx::kPatternChannels];
        std::fill(line, line + hx::kPatternChannels, hx::kEmptyCell);
        if (GetPatternRow(static_cast<uint16_t>(pattern), static_cast<uint16_t>(r), cells) != 0)
          std::memcpy(line, cells, sizeof cells);
        for (int c = 0; c < channels; ++c) {
          const hx::PatternCell& cell = line[c];
          std::string t = hx::NoteText(cell.note) + ' ' + hx::InstrumentText(cell.instrument, format) + ' ' +
                          hx::VolumeText(cell.volume, format) + ' ' + hx::EffectText(cell.effect, cell.parameter, format);
          s += c ? ",\"" : "\"";
          AppendEscaped(s, t);
          s += '"';
        }
        s += ']';
      }
      s += ']';
    }
  }
  s += "}";
  return s.c_str();
}

// The page's requests to the module's program, taken up at its next turn.
EMSCRIPTEN_KEEPALIVE void hx_seek(double seconds) {
  g.requests.seek = true;
  g.requests.seekTo = seconds;
}
EMSCRIPTEN_KEEPALIVE void hx_set_mutes(double mask) {
  g.requests.mutes = true;
  g.requests.muteMask = static_cast<uint32_t>(mask);
}
EMSCRIPTEN_KEEPALIVE void hx_set_loop(int on) {
  g.requests.loopChanged = true;
  g.requests.loop = on != 0;
}
// A request waits, or a seek is running the song on (in virtual time, as
// fast as the machine goes, without sound).
EMSCRIPTEN_KEEPALIVE int hx_busy() {
  return g.requests.seek || g.requests.mutes || g.requests.loopChanged || g.silent ? 1 : 0;
}

// The facts of the module at /dos/NAME, read on a machine of its own, as
// JSON in hx_text: {ok, result} and, when it loads, its name, format,
// counts, instrument and sample names and length in seconds (below 0:
// unknown).
EMSCRIPTEN_KEEPALIVE void hx_probe(const char* name) {
  const std::string dosName = name ? name : "";
  std::string s = "{";
  RunAside([&](vpc::Machine&) {
    const uint8_t result = SetUpAndLoad(dosName);
    if (result != kLoadOk) {
      if (result != 0xFF) FreeModule();
      char b[48];
      std::snprintf(b, sizeof b, "\"ok\":false,\"result\":%u", static_cast<unsigned>(result));
      s += b;
      return;
    }
    s += "\"ok\":true,";
    AppendFacts(s);
    StartPlayback(0xFF, 0x24, 1);
    s += ',';
    AppendNumber(s, "seconds", hx::SecondsToFirstWrap());
    FreeModule();
  });
  if (s.size() == 1) s += "\"ok\":false,\"result\":3";
  s += '}';
  text = s;
}

// The module at /dos/NAME rendered as halvex-play --render does, to its
// first wrap, into a 16-bit stereo WAV at 44 100 Hz held here until the
// next render or hx_render_free; hx_render_size gives its size in bytes (0:
// it failed).
EMSCRIPTEN_KEEPALIVE void hx_render(const char* name) {
  const std::string dosName = name ? name : "";
  rendered.clear();
  rendered.shrink_to_fit();
  bool ok = false;
  std::vector<int16_t> sound;
  RunAside([&](vpc::Machine& machine) {
    if (SetUpAndLoad(dosName) != kLoadOk) return;
    vpc::Gus* gus = machine.gus();
    bool keep = false;
    gus->SetAudioSink([&](const int16_t* stereo, size_t frames) {
      if (keep) sound.insert(sound.end(), stereo, stereo + 2 * frames);
    });
    gus->FlushAudio();
    keep = true;
    hx::SetSongOutputLevel(machine, 0);
    StartPlayback(0xFF, 0x24, 1);
    const vpc::Nanos start = machine.Now();
    hx::SongEnd end(1);
    while (!end.Reached() && static_cast<double>(machine.Now() - start) / 1e9 < hx::kLongestSong)
      BiosWait(0, end.Pending() ? 400 : 20000);
    FreeModule();
    gus->FlushAudio();
    gus->SetAudioSink(nullptr);
    ok = true;
  });
  if (!ok) return;
  const uint32_t dataBytes = static_cast<uint32_t>(sound.size() * 2);
  rendered.resize(44 + static_cast<size_t>(dataBytes));
  uint8_t* w = rendered.data();
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) w[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    w[at] = static_cast<uint8_t>(v);
    w[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  std::memcpy(w, "RIFF", 4);
  put32(4, 36 + dataBytes);
  std::memcpy(w + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, vpc::Gus::kOutputRate);
  put32(28, vpc::Gus::kOutputRate * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(w + 36, "data", 4);
  put32(40, dataBytes);
  for (size_t i = 0; i < sound.size(); ++i) put16(44 + 2 * i, static_cast<uint16_t>(sound[i]));
}
EMSCRIPTEN_KEEPALIVE double hx_render_size() { return static_cast<double>(rendered.size()); }
EMSCRIPTEN_KEEPALIVE const uint8_t* hx_render_bytes() { return rendered.data(); }
EMSCRIPTEN_KEEPALIVE void hx_render_free() {
  rendered.clear();
  rendered.shrink_to_fit();
}

// Bytes the program's heap holds now, for the page's memory checks.
EMSCRIPTEN_KEEPALIVE double hx_heap_used() { return static_cast<double>(mallinfo().uordblks); }

// Ends whatever runs (the machine and its program are let go).
EMSCRIPTEN_KEEPALIVE void hx_stop() { Reset(); }

}  // extern "C"

int main() { return 0; }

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
#include <memory>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "host/common/pictures.h"
#include "host/web/audio_ring.h"
#include "host/web/sound_hash.h"
#include "intro/intro.h"
#include "libhalvex/halvex.h"
#include "libhalvex/notation.h"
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
// Rows shown each side of the playing one.
constexpr int kRowsAround = 32;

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
  // The card's output on its way to the page, and the hash of every frame
  // taken out of it, in the order and form of the WAV recorder's samples.
  hx::AudioRing ring{kAudioRingFrames};
  hx::SoundHash audioHash;
  // Rises at every seek: the sound the page holds from before is stale.
  uint32_t audioEpoch = 0;
  // Frames of the song's sound that came before those hashed (a seek).
  uint64_t audioOffset = 0;
  std::vector<int16_t> kept;
  std::string status;
};

Session g;
void CloseSong();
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

// Frames taken out of the ring (interleaved), hashed as the 16-bit samples
// they are.
void HashTaken(const int16_t* stereo, size_t frames) {
  g.audioHash.Add(stereo, frames);
  // The first frames hashed, kept for a closer look.
  const size_t keep = std::min(2 * frames, kKeptFrames * 2 - std::min(g.kept.size(), kKeptFrames * 2));
  g.kept.insert(g.kept.end(), stereo, stereo + keep);
}

void QueueAudio(const int16_t* stereo, size_t frames) { g.ring.Write(stereo, frames); }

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

// `sound` (interleaved stereo 16-bit frames at the card's rate) as a WAV
// file's bytes in `rendered`.
void MakeWav(const std::vector<int16_t>& sound) {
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
  CloseSong();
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

// Functions that run a machine on the way switch between fibers, which
// leaves what they return to the script's call helper unreliable: they
// return nothing, and what they found is read afterwards with hx_result
// and hx_text.
int result = 0;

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
  static int16_t taken[2 * 4096];
  size_t done = 0;
  const size_t want = static_cast<size_t>(std::max(max, 0));
  while (done < want) {
    const size_t n = g.ring.Take(taken, std::min<size_t>(want - done, 4096));
    if (n == 0) break;
    HashTaken(taken, n);
    for (size_t i = 0; i < n; ++i) {
      left[done + i] = static_cast<float>(taken[2 * i]) / 32768.0f;
      right[done + i] = static_cast<float>(taken[2 * i + 1]) / 32768.0f;
    }
    done += n;
  }
  return static_cast<int>(done);
}
// Takes everything waiting without handing it on (nobody listens).
EMSCRIPTEN_KEEPALIVE void hx_audio_drain() {
  static int16_t taken[2 * 4096];
  while (size_t n = g.ring.Take(taken, 4096)) HashTaken(taken, n);
}
EMSCRIPTEN_KEEPALIVE double hx_audio_hash() { return static_cast<double>(g.audioHash.Value()); }
EMSCRIPTEN_KEEPALIVE double hx_audio_frames() { return static_cast<double>(g.audioHash.Frames()); }
EMSCRIPTEN_KEEPALIVE double hx_audio_refused() { return static_cast<double>(g.ring.Refused()); }
EMSCRIPTEN_KEEPALIVE const int16_t* hx_audio_kept() { return g.kept.data(); }
EMSCRIPTEN_KEEPALIVE int hx_audio_kept_frames() { return static_cast<int>(g.kept.size() / 2); }
EMSCRIPTEN_KEEPALIVE double hx_audio_offset() { return static_cast<double>(g.audioOffset); }
EMSCRIPTEN_KEEPALIVE double hx_audio_epoch() { return static_cast<double>(g.audioEpoch); }

EMSCRIPTEN_KEEPALIVE double hx_render_size() { return static_cast<double>(rendered.size()); }
EMSCRIPTEN_KEEPALIVE const uint8_t* hx_render_bytes() { return rendered.data(); }
EMSCRIPTEN_KEEPALIVE void hx_render_free() {
  rendered.clear();
  rendered.shrink_to_fit();
}

// ---------------------------------------------------------------- songs
// A module played through the player library: the page's module player.
// Its sound goes through the same ring as the intro's, hashed as it is
// taken out.

}  // extern "C"

namespace {

struct Song {
  halvex_module* module = nullptr;
  int error = HALVEX_OK;
  int format = HALVEX_FORMAT_NONE;
  int subsong = 0;
  double total = -1;
  // When each order first starts to play (below 0: never), found at the
  // first move by orders.
  std::vector<double> orderStarts;
  bool ended = false;
  std::vector<int16_t> scratch;
};
Song song;

void CloseSong() {
  halvex_close(song.module);
  song = Song{};
}

void AppendSongFacts(std::string& s, halvex_module* m) {
  AppendString(s, "name", halvex_title(m));
  s += ',';
  AppendString(s, "format", halvex_format_name(halvex_format(m)));
  s += ',';
  AppendString(s, "tracker", halvex_tracker(m));
  s += ',';
  AppendString(s, "message", halvex_message(m));
  char b[200];
  std::snprintf(b, sizeof b, ",\"channels\":%d,\"orders\":%d,\"patterns\":%d,\"subsongs\":%d,\"cardMemory\":%u",
                halvex_used_channels(m), halvex_order_count(m), halvex_pattern_count(m), halvex_subsong_count(m),
                static_cast<unsigned>(halvex_card_memory(m)));
  s += b;
  s += ",\"instruments\":[";
  for (int i = 0; i < halvex_instrument_count(m); ++i) {
    s += i ? ",{" : "{";
    AppendString(s, "name", halvex_instrument_name(m, i));
    s += ",\"samples\":[";
    for (int k = 0; k < halvex_sample_count(m, i); ++k) {
      s += k ? ",\"" : "\"";
      AppendEscaped(s, halvex_sample_name(m, i, k));
      s += '"';
    }
    s += "]}";
  }
  s += ']';
}

// Subsongs whose lengths the facts give; a song with more lists only these.
constexpr int kSubsongsListed = 64;

// A module from `size` bytes at `data` with the page's settings: a stereo
// width in percent (below 0: the library's own separation) and a subsong.
int OpenSong(const uint8_t* data, size_t size, int loops, int stereoPercent, int subsong, halvex_module** module,
             int* format) {
  halvex_settings settings;
  halvex_settings_init(&settings);
  settings.loops = loops;
  if (stereoPercent >= 0) settings.stereo_separation = halvex_separation_for_percent(stereoPercent);
  settings.subsong = std::max(subsong, 0);
  return halvex_open_memory(data, size, &settings, module, format);
}

}  // namespace

extern "C" {

// Opens the module of `size` bytes at `data` (copied) to play, `total`
// seconds long (below 0: found here), looping or not, with the channels in
// `muteMask` muted, a stereo width of `stereoPercent` (below 0: the
// library's) and its subsong `subsong` (from 0); the intro or a song that
// played before is let go. hx_result: the library's code (0: opened).
EMSCRIPTEN_KEEPALIVE void hx_song_open(const uint8_t* data, double size, double total, int loop, double muteMask,
                                       int stereoPercent, int subsong) {
  Reset();
  CloseSong();
  g.kind = Kind::Module;
  song.error = OpenSong(data, static_cast<size_t>(size), loop ? HALVEX_LOOP_FOREVER : 1, stereoPercent, subsong,
                        &song.module, &song.format);
  result = song.error;
  if (song.error != HALVEX_OK) return;
  song.subsong = std::max(subsong, 0);
  song.total = total >= 0 ? total : halvex_duration(song.module);
  const uint32_t mask = static_cast<uint32_t>(muteMask);
  for (int ch = 0; ch < hx::kPatternChannels; ++ch)
    if ((mask >> ch) & 1u) halvex_set_mute(song.module, ch, 1);
}

// Reads up to `frames` frames of the song into the ring (as many as it has
// room for). Returns the frames read; 0 at the song's end.
EMSCRIPTEN_KEEPALIVE int hx_song_read(int frames) {
  if (!song.module || song.ended) return 0;
  const size_t n = std::min(static_cast<size_t>(std::max(frames, 0)), g.ring.Space());
  if (n == 0) return -1;
  song.scratch.resize(n * 2);
  const long got = halvex_read_s16(song.module, vpc::Gus::kOutputRate, 2, song.scratch.data(), n);
  if (got <= 0) {
    song.ended = true;
    return 0;
  }
  g.ring.Write(song.scratch.data(), static_cast<size_t>(got));
  return static_cast<int>(got);
}

EMSCRIPTEN_KEEPALIVE int hx_song_ended() { return !song.module || song.ended ? 1 : 0; }

}  // extern "C"

namespace {

// After a move within the song: what the ring holds is dropped, and the
// hash starts again with the sound from there (audioOffset: its frame).
void Moved() {
  song.ended = false;
  g.ring.Drop();
  ++g.audioEpoch;
  g.audioHash.Reset();
  g.kept.clear();
  halvex_position place;
  halvex_get_position(song.module, &place);
  g.audioOffset = static_cast<uint64_t>(std::llround(place.seconds * vpc::Gus::kOutputRate));
}

}  // namespace

extern "C" {

// Moves to `seconds` into the song.
EMSCRIPTEN_KEEPALIVE void hx_song_seek(double seconds) {
  if (!song.module) return;
  halvex_seek_seconds(song.module, std::max(0.0, seconds));
  Moved();
}

// Moves to the start of order `order` (the first or the last one where it
// lies outside the song): to the time it first plays, so that the time shown
// stays the song's; an order that never plays from the start is jumped to.
EMSCRIPTEN_KEEPALIVE void hx_song_seek_order(int order) {
  if (!song.module) return;
  const int orders = halvex_order_count(song.module);
  order = std::clamp(order, 0, std::max(orders - 1, 0));
  if (song.orderStarts.empty()) {
    song.orderStarts.assign(static_cast<size_t>(std::max(orders, 1)), -1.0);
    halvex_list_rows(
        song.module,
        [](void*, double seconds, int at, int) {
          if (at >= 0 && static_cast<size_t>(at) < song.orderStarts.size() && song.orderStarts[static_cast<size_t>(at)] < 0)
            song.orderStarts[static_cast<size_t>(at)] = seconds;
        },
        nullptr);
  }
  const double start = song.orderStarts[static_cast<size_t>(order)];
  if (start >= 0) halvex_seek_seconds(song.module, start);
  else halvex_seek_order(song.module, order);
  Moved();
}

EMSCRIPTEN_KEEPALIVE void hx_song_set_mutes(double mask) {
  if (!song.module) return;
  const uint32_t m = static_cast<uint32_t>(mask);
  for (int ch = 0; ch < hx::kPatternChannels; ++ch) halvex_set_mute(song.module, ch, (m >> ch) & 1u);
}

EMSCRIPTEN_KEEPALIVE void hx_song_set_loop(int on) {
  if (song.module) halvex_set_loops(song.module, on ? HALVEX_LOOP_FOREVER : 1);
}

// The song's place for the page's display, as JSON: the place and state,
// each channel's level and mute, the card's voices sounding, and the
// pattern's rows around the playing one in the song's notation.
EMSCRIPTEN_KEEPALIVE const char* hx_song_status() {
  std::string& s = g.status;
  s = "{";
  halvex_module* m = song.module;
  if (!m) {
    char b[48];
    std::snprintf(b, sizeof b, "\"loaded\":false,\"result\":%d", song.error);
    s += b;
    s += ",";
    AppendString(s, "error", halvex_error_message(song.error));
    s += "}";
    return s.c_str();
  }
  halvex_position place;
  halvex_get_position(m, &place);
  const int channels = std::min(halvex_used_channels(m), static_cast<int>(hx::kPatternChannels));
  const int rows = halvex_pattern_rows(m, place.pattern);
  const int firstRow = std::max(0, place.row - kRowsAround), lastRow = std::min(rows - 1, place.row + kRowsAround);
  s += "\"loaded\":true,";
  AppendString(s, "name", halvex_title(m));
  s += ',';
  AppendString(s, "format", halvex_format_name(halvex_format(m)));
  char b[240];
  std::snprintf(b, sizeof b,
                ",\"order\":%d,\"orders\":%d,\"pattern\":%d,\"row\":%d,\"rows\":%d,\"speed\":%d,\"tempo\":%d,"
                "\"channels\":%d,\"voices\":%d,\"loops\":%d,\"ended\":%s,\"firstRow\":%d,\"subsong\":%d,"
                "\"subsongs\":%d,",
                place.order, halvex_order_count(m), place.pattern, place.row, rows, place.speed, place.tempo, channels,
                halvex_voices_in_use(m), place.loops, song.ended ? "true" : "false", firstRow, song.subsong,
                halvex_subsong_count(m));
  s += b;
  AppendNumber(s, "elapsed", place.seconds);
  s += ',';
  AppendNumber(s, "total", song.total);
  s += ",\"levels\":[";
  for (int c = 0; c < channels; ++c) {
    std::snprintf(b, sizeof b, "%s%d", c ? "," : "", halvex_channel_level(m, c));
    s += b;
  }
  s += "],\"muted\":[";
  for (int c = 0; c < channels; ++c) s += (c ? "," : "") + std::string(halvex_is_muted(m, c) ? "1" : "0");
  s += "],\"lines\":[";
  std::vector<halvex_cell> cells(static_cast<size_t>(std::max(channels, 1)));
  for (int r = firstRow; r <= lastRow; ++r) {
    s += r > firstRow ? ",[" : "[";
    const bool found = halvex_pattern_row(m, place.pattern, r, cells.data(), channels) == HALVEX_OK;
    for (int c = 0; c < channels; ++c) {
      const halvex_cell& cell = cells[static_cast<size_t>(c)];
      std::string t = found ? std::string(cell.note) + ' ' + cell.instrument + ' ' + cell.volume + ' ' + cell.effect
                            : std::string("... .. ... ...");
      s += c ? ",\"" : "\"";
      AppendEscaped(s, t);
      s += '"';
    }
    s += ']';
  }
  s += "]}";
  return s.c_str();
}

// The facts of the module of `size` bytes at `data`, as JSON in hx_text:
// {ok, result, error} and, when it opens, its name, format, tracker,
// message, counts, instrument and sample names and length in seconds.
EMSCRIPTEN_KEEPALIVE void hx_song_probe(const uint8_t* data, double size) {
  halvex_module* m = nullptr;
  int format = HALVEX_FORMAT_NONE;
  const int e = OpenSong(data, static_cast<size_t>(size), 1, -1, 0, &m, &format);
  std::string s = "{";
  char b[64];
  std::snprintf(b, sizeof b, "\"ok\":%s,\"result\":%d,", e == HALVEX_OK ? "true" : "false", e);
  s += b;
  AppendString(s, "error", halvex_error_message(e));
  s += ',';
  AppendString(s, "recognised", halvex_format_name(format));
  if (e == HALVEX_OK) {
    s += ',';
    AppendSongFacts(s, m);
    s += ',';
    AppendNumber(s, "seconds", halvex_duration(m));
    // Each subsong's length (the first's is the song's).
    s += ",\"subsongSeconds\":[";
    const int subsongs = std::min(halvex_subsong_count(m), kSubsongsListed);
    for (int i = 0; i < subsongs; ++i) {
      char b2[32];
      std::snprintf(b2, sizeof b2, "%s%.3f", i ? "," : "", halvex_subsong_duration(m, i));
      s += b2;
    }
    s += ']';
  }
  s += '}';
  halvex_close(m);
  text = s;
}

// The module of `size` bytes at `data` rendered to its first wrap into a
// 16-bit stereo WAV at 44 100 Hz, with a stereo width of `stereoPercent`
// (below 0: the library's) and its subsong `subsong`, held until the next
// render or hx_render_free; hx_render_size gives its size in bytes (0: it
// failed).
EMSCRIPTEN_KEEPALIVE void hx_song_render(const uint8_t* data, double size, int stereoPercent, int subsong) {
  rendered.clear();
  rendered.shrink_to_fit();
  halvex_module* m = nullptr;
  if (OpenSong(data, static_cast<size_t>(size), 1, stereoPercent, subsong, &m, nullptr) != HALVEX_OK) return;
  std::vector<int16_t> sound;
  std::vector<int16_t> block(2 * 16384);
  for (;;) {
    const long got = halvex_read_s16(m, vpc::Gus::kOutputRate, 2, block.data(), 16384);
    if (got <= 0) break;
    sound.insert(sound.end(), block.begin(), block.begin() + 2 * got);
  }
  halvex_close(m);
  MakeWav(sound);
}

EMSCRIPTEN_KEEPALIVE void hx_song_close() { CloseSong(); }

// Bytes the program's heap holds now, for the page's memory checks.
EMSCRIPTEN_KEEPALIVE double hx_heap_used() { return static_cast<double>(mallinfo().uordblks); }

// Ends whatever runs (the machine and its program are let go).
EMSCRIPTEN_KEEPALIVE void hx_stop() {
  Reset();
  CloseSong();
}

}  // extern "C"

int main() { return 0; }

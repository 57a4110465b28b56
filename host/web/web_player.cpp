// The page's module player: modules played, read and rendered through the
// player library (no machine program of its own, so nothing here waits on a
// fiber), their sound handed to the page's worker as the intro's is.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/web/web_sound.h"
#include "libhalvex/halvex.h"
#include "libhalvex/notation.h"
#include "machine/gus.h"

using hx::web::AppendEscaped;
using hx::web::AppendNumber;
using hx::web::AppendString;
using hx::web::result;
using hx::web::sound;
using hx::web::text;

namespace {

// Rows shown each side of the playing one.
constexpr int kRowsAround = 32;

std::vector<uint8_t> rendered;  // the last WAV made
std::string status;             // the last place handed out

// `samples` (interleaved stereo 16-bit frames at the card's rate) as a WAV
// file's bytes in `rendered`.
void MakeWav(const std::vector<int16_t>& samples) {
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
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
  for (size_t i = 0; i < samples.size(); ++i) put16(44 + 2 * i, static_cast<uint16_t>(samples[i]));
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE double hx_render_size() { return static_cast<double>(rendered.size()); }
EMSCRIPTEN_KEEPALIVE const uint8_t* hx_render_bytes() { return rendered.data(); }
EMSCRIPTEN_KEEPALIVE void hx_render_free() {
  rendered.clear();
  rendered.shrink_to_fit();
}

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
  // The rows of the pattern last shown, each as the JSON array of its cells
  // in the notation: a pattern's cells do not change while it plays.
  int shownPattern = -1;
  int shownChannels = 0;
  std::vector<std::string> shownRows;
};
Song song;

// Row `row` of the pattern shown, made when the pattern is first shown.
const std::string& ShownRow(halvex_module* m, int pattern, int rows, int channels, int row) {
  if (pattern != song.shownPattern || channels != song.shownChannels) {
    song.shownPattern = pattern;
    song.shownChannels = channels;
    song.shownRows.assign(static_cast<size_t>(std::max(rows, 0)), std::string());
  }
  std::string& line = song.shownRows[static_cast<size_t>(row)];
  if (!line.empty()) return line;
  std::vector<halvex_cell> cells(static_cast<size_t>(std::max(channels, 1)));
  const bool found = halvex_pattern_row(m, pattern, row, cells.data(), channels) == HALVEX_OK;
  line = "[";
  for (int c = 0; c < channels; ++c) {
    const halvex_cell& cell = cells[static_cast<size_t>(c)];
    const std::string t = found ? std::string(cell.note) + ' ' + cell.instrument + ' ' + cell.volume + ' ' + cell.effect
                                : std::string("... .. ... ...");
    line += c ? ",\"" : "\"";
    AppendEscaped(line, t);
    line += '"';
  }
  line += ']';
  return line;
}

// The channels muted: bit n of `low` channel n, of `high` channel 32 + n
// (the page sends two 32-bit halves, as its numbers hold no more bits
// exactly). Only the set ones are applied when `onlySet`.
void SetMutes(double low, double high, bool onlySet) {
  const uint32_t halves[2] = {static_cast<uint32_t>(low), static_cast<uint32_t>(high)};
  for (int ch = 0; ch < hx::kMostRowChannels; ++ch) {
    const bool muted = (halves[ch / 32] >> (ch % 32)) & 1u;
    if (muted || !onlySet) halvex_set_mute(song.module, ch, muted ? 1 : 0);
  }
}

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
// library's) and its subsong `subsong` (from 0); a song that played
// before is let go. hx_result: the library's code (0: opened).
EMSCRIPTEN_KEEPALIVE void hx_song_open(const uint8_t* data, double size, double total, int loop, double muteMask,
                                       double muteMaskHigh, int stereoPercent, int subsong) {
  CloseSong();
  hx::web::ResetSound();
  song.error = OpenSong(data, static_cast<size_t>(size), loop ? HALVEX_LOOP_FOREVER : 1, stereoPercent, subsong,
                        &song.module, &song.format);
  result = song.error;
  if (song.error != HALVEX_OK) return;
  song.subsong = std::max(subsong, 0);
  song.total = total >= 0 ? total : halvex_duration(song.module);
  SetMutes(muteMask, muteMaskHigh, true);
}

// Reads up to `frames` frames of the song into the ring (as many as it has
// room for). Returns the frames read; 0 at the song's end.
EMSCRIPTEN_KEEPALIVE int hx_song_read(int frames) {
  if (!song.module || song.ended) return 0;
  const size_t n = std::min(static_cast<size_t>(std::max(frames, 0)), sound.ring.Space());
  if (n == 0) return -1;
  song.scratch.resize(n * 2);
  const long got = halvex_read_s16(song.module, vpc::Gus::kOutputRate, 2, song.scratch.data(), n);
  if (got <= 0) {
    song.ended = true;
    return 0;
  }
  sound.ring.Write(song.scratch.data(), static_cast<size_t>(got));
  return static_cast<int>(got);
}

EMSCRIPTEN_KEEPALIVE int hx_song_ended() { return !song.module || song.ended ? 1 : 0; }

}  // extern "C"

namespace {

// After a move within the song: what the ring holds is dropped, and the
// hash starts again with the sound from there (audioOffset: its frame).
void Moved() {
  song.ended = false;
  halvex_position place;
  halvex_get_position(song.module, &place);
  hx::web::RestartSoundAt(static_cast<uint64_t>(std::llround(place.seconds * vpc::Gus::kOutputRate)));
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

EMSCRIPTEN_KEEPALIVE void hx_song_set_mutes(double mask, double maskHigh) {
  if (song.module) SetMutes(mask, maskHigh, false);
}

EMSCRIPTEN_KEEPALIVE void hx_song_set_loop(int on) {
  if (song.module) halvex_set_loops(song.module, on ? HALVEX_LOOP_FOREVER : 1);
}

// The song's place for the page's display, as JSON: the place and state,
// each channel's level and mute, the card's voices sounding, and the
// pattern's rows around the playing one in the song's notation.
EMSCRIPTEN_KEEPALIVE const char* hx_song_status() {
  std::string& s = status;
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
  const int channels = std::min(halvex_used_channels(m), static_cast<int>(hx::kMostRowChannels));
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
  for (int r = firstRow; r <= lastRow; ++r) {
    if (r > firstRow) s += ',';
    s += ShownRow(m, place.pattern, rows, channels, r);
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

// Ends whatever plays (the song is let go).
EMSCRIPTEN_KEEPALIVE void hx_stop() {
  CloseSong();
  hx::web::ResetSound();
}

}  // extern "C"

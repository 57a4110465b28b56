// The sound of the page's programs on its way to the worker, and what else
// the two programs hand out alike.
#include "host/web/web_sound.h"

#include <emscripten/emscripten.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>

namespace hx::web {

namespace {

// Frames kept from the start of the hashed sound.
constexpr size_t kKeptFrames = 22050;

// Frames taken out of the ring (interleaved), hashed as the 16-bit samples
// they are.
void HashTaken(const int16_t* stereo, size_t frames) {
  sound.hash.Add(stereo, frames);
  const size_t keep = std::min(2 * frames, kKeptFrames * 2 - std::min(sound.kept.size(), kKeptFrames * 2));
  sound.kept.insert(sound.kept.end(), stereo, stereo + keep);
}

}  // namespace

SoundOut sound;
std::string text;
int result = 0;

void ResetSound() {
  const uint32_t epoch = sound.epoch + 1;
  sound = SoundOut{};
  sound.epoch = epoch;
}

void RestartSoundAt(uint64_t offset) {
  sound.ring.Drop();
  ++sound.epoch;
  sound.hash.Reset();
  sound.kept.clear();
  sound.offset = offset;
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

}  // namespace hx::web

using hx::web::sound;

extern "C" {

// Functions that run a machine on the way may switch between fibers, which
// leaves what they return to the script's call helper unreliable: they
// return nothing, and what they found is read afterwards with hx_result
// and hx_text.
EMSCRIPTEN_KEEPALIVE int hx_result() { return hx::web::result; }
EMSCRIPTEN_KEEPALIVE const char* hx_text() { return hx::web::text.c_str(); }

// Sound: frames waiting, and a pull of up to `max` frames into `left` and
// `right`; returns how many. Everything taken is hashed.
EMSCRIPTEN_KEEPALIVE int hx_audio_available() { return static_cast<int>(sound.ring.Available()); }
EMSCRIPTEN_KEEPALIVE int hx_audio_take(float* left, float* right, int max) {
  static int16_t taken[2 * 4096];
  size_t done = 0;
  const size_t want = static_cast<size_t>(std::max(max, 0));
  while (done < want) {
    const size_t n = sound.ring.Take(taken, std::min<size_t>(want - done, 4096));
    if (n == 0) break;
    hx::web::HashTaken(taken, n);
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
  while (size_t n = sound.ring.Take(taken, 4096)) hx::web::HashTaken(taken, n);
}
EMSCRIPTEN_KEEPALIVE double hx_audio_hash() { return static_cast<double>(sound.hash.Value()); }
EMSCRIPTEN_KEEPALIVE double hx_audio_frames() { return static_cast<double>(sound.hash.Frames()); }
EMSCRIPTEN_KEEPALIVE double hx_audio_refused() { return static_cast<double>(sound.ring.Refused()); }
EMSCRIPTEN_KEEPALIVE const int16_t* hx_audio_kept() { return sound.kept.data(); }
EMSCRIPTEN_KEEPALIVE int hx_audio_kept_frames() { return static_cast<int>(sound.kept.size() / 2); }
EMSCRIPTEN_KEEPALIVE double hx_audio_offset() { return static_cast<double>(sound.offset); }
EMSCRIPTEN_KEEPALIVE double hx_audio_epoch() { return static_cast<double>(sound.epoch); }

// Bytes the program's heap holds now, for the page's memory checks.
EMSCRIPTEN_KEEPALIVE double hx_heap_used() { return static_cast<double>(mallinfo().uordblks); }

}  // extern "C"

int main() { return 0; }

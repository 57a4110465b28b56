// What the page's two programs (the intro on the machine, web_host.cpp;
// modules through the player library, web_player.cpp) share: the sound on
// its way to the worker, hashed as it is taken out, the worker's pulls of
// it (the hx_audio_* functions), the text handed out, and JSON writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/web/audio_ring.h"
#include "host/web/sound_hash.h"

namespace hx::web {

// The sound kept for the worker between its pulls: about a second and a half.
constexpr size_t kAudioRingFrames = 65536;

struct SoundOut {
  hx::AudioRing ring{kAudioRingFrames};
  // Every frame taken out of the ring, in the order and form of the WAV
  // recorder's samples.
  hx::SoundHash hash;
  // Rises at every start and seek: the sound the page holds from before is
  // stale.
  uint32_t epoch = 0;
  // Frames of the song's sound that came before those hashed (a seek).
  uint64_t offset = 0;
  // The first frames hashed, kept for a closer look.
  std::vector<int16_t> kept;
};

extern SoundOut sound;
// The last JSON handed out (facts, probe) and a result, read with hx_text
// and hx_result.
extern std::string text;
extern int result;

// A fresh start: nothing queued, nothing hashed, a new epoch.
void ResetSound();
// The sound is let go where it is: the ring emptied, the hash begun again
// from frame `offset` of the song, a new epoch.
void RestartSoundAt(uint64_t offset);

void AppendEscaped(std::string& out, const std::string& s);
void AppendString(std::string& out, const char* key, const std::string& value);
void AppendNumber(std::string& out, const char* key, double value);

}  // namespace hx::web

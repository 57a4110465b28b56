// The page's hash of the sound it made, for its checks against the native
// programs: 32-bit FNV-1a steps over the 16-bit stereo frames as audio.wav
// holds them, each frame one 32-bit little-endian word (left in the low
// half, right in the high), in interleaved lanes (frame k in lane k mod
// kLanes) so that neighbouring frames' steps do not wait for each other;
// the hash is FNV-1a over the lanes' states as little-endian bytes. The
// same in page.js (a WAV's sound) and in the browser check.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx {

class SoundHash {
 public:
  static constexpr size_t kLanes = 64;
  static constexpr uint32_t kStart = 2166136261u;
  static constexpr uint32_t kPrime = 16777619u;

  SoundHash() { Reset(); }

  void Reset() {
    for (uint32_t& h : lanes_) h = kStart;
    frames_ = 0;
  }

  // Interleaved left, right pairs, in the order they were made; any split
  // into pieces hashes alike.
  void Add(const int16_t* stereo, size_t frames) {
    size_t lane = static_cast<size_t>(frames_ % kLanes);
    size_t i = 0;
    for (; i < frames && lane != 0; ++i, lane = (lane + 1) % kLanes) Step(lane, stereo + 2 * i);
    // Whole rounds of the lanes, which the compiler can do several at a time.
    for (; i + kLanes <= frames; i += kLanes) {
      const int16_t* round = stereo + 2 * i;
      for (size_t j = 0; j < kLanes; ++j) Step(j, round + 2 * j);
    }
    for (; i < frames; ++i, lane = (lane + 1) % kLanes) Step(lane, stereo + 2 * i);
    frames_ += frames;
  }

  uint32_t Value() const {
    uint32_t h = kStart;
    for (uint32_t lane : lanes_)
      for (int b = 0; b < 4; ++b) h = (h ^ ((lane >> (8 * b)) & 0xFF)) * kPrime;
    return h;
  }

  uint64_t Frames() const { return frames_; }

 private:
  void Step(size_t lane, const int16_t* frame) {
    const uint32_t word = static_cast<uint16_t>(frame[0]) | static_cast<uint32_t>(static_cast<uint16_t>(frame[1])) << 16;
    lanes_[lane] = (lanes_[lane] ^ word) * kPrime;
  }

  uint32_t lanes_[kLanes];
  uint64_t frames_ = 0;
};

}  // namespace hx

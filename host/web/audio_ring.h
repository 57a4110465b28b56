// The sound on its way from the card to the page's audio thread: stereo
// 16-bit frames written as the card makes them, taken out as two float
// channels (left, right) as the browser plays them. A full ring refuses what
// does not fit instead of writing over frames not yet taken; the writer
// asks for Space() first and makes no more than that.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hx {

class AudioRing {
 public:
  explicit AudioRing(size_t frames) : samples_(2 * std::max<size_t>(frames, 1)) {}

  size_t Capacity() const { return samples_.size() / 2; }
  size_t Available() const { return static_cast<size_t>(written_ - taken_); }
  size_t Space() const { return Capacity() - Available(); }
  // Frames refused since the start because the ring was full.
  uint64_t Refused() const { return refused_; }
  uint64_t Written() const { return written_; }
  uint64_t Taken() const { return taken_; }

  // Interleaved left, right pairs; returns how many frames went in.
  size_t Write(const int16_t* stereo, size_t frames) {
    const size_t n = std::min(frames, Space());
    for (size_t i = 0; i < n; ++i) {
      const size_t slot = static_cast<size_t>((written_ + i) % Capacity()) * 2;
      samples_[slot] = stereo[2 * i];
      samples_[slot + 1] = stereo[2 * i + 1];
    }
    written_ += n;
    refused_ += frames - n;
    return n;
  }

  // Up to `max` of the oldest frames, as samples / 32768 in `left` and
  // `right`; returns how many.
  size_t Take(float* left, float* right, size_t max) {
    const size_t n = std::min(max, Available());
    for (size_t i = 0; i < n; ++i) {
      const size_t slot = static_cast<size_t>((taken_ + i) % Capacity()) * 2;
      left[i] = static_cast<float>(samples_[slot]) / 32768.0f;
      right[i] = static_cast<float>(samples_[slot + 1]) / 32768.0f;
    }
    taken_ += n;
    return n;
  }

  // Forgets the frames waiting (a seek, a new song).
  void Drop() { taken_ = written_; }

 private:
  std::vector<int16_t> samples_;
  uint64_t written_ = 0;
  uint64_t taken_ = 0;
  uint64_t refused_ = 0;
};

}  // namespace hx

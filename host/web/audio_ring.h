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
    // At most two runs: up to the ring's end, then from its start.
    const size_t at = Slot(written_);
    const size_t first = std::min(n, Capacity() - at);
    std::copy(stereo, stereo + 2 * first, samples_.data() + 2 * at);
    std::copy(stereo + 2 * first, stereo + 2 * n, samples_.data());
    written_ += n;
    refused_ += frames - n;
    return n;
  }

  // Up to `max` of the oldest frames, as samples / 32768 in `left` and
  // `right`; returns how many.
  size_t Take(float* left, float* right, size_t max) {
    return Consume(max, [&](const int16_t* s, size_t frames, size_t done) {
      for (size_t i = 0; i < frames; ++i) {
        left[done + i] = static_cast<float>(s[2 * i]) / 32768.0f;
        right[done + i] = static_cast<float>(s[2 * i + 1]) / 32768.0f;
      }
    });
  }

  // Up to `max` of the oldest frames as they were written (interleaved);
  // returns how many.
  size_t Take(int16_t* stereo, size_t max) {
    return Consume(max, [&](const int16_t* s, size_t frames, size_t done) {
      std::copy(s, s + 2 * frames, stereo + 2 * done);
    });
  }

  // Forgets the frames waiting (a seek, a new song).
  void Drop() { taken_ = written_; }

 private:
  size_t Slot(uint64_t frame) const { return static_cast<size_t>(frame % Capacity()); }

  // Hands the oldest frames (at most `max`) to `use` in at most two runs,
  // with the count handed before each, and lets them go.
  template <typename Use>
  size_t Consume(size_t max, Use use) {
    const size_t n = std::min(max, Available());
    const size_t at = Slot(taken_);
    const size_t first = std::min(n, Capacity() - at);
    use(samples_.data() + 2 * at, first, size_t{0});
    if (n > first) use(samples_.data(), n - first, first);
    taken_ += n;
    return n;
  }

  std::vector<int16_t> samples_;
  uint64_t written_ = 0;
  uint64_t taken_ = 0;
  uint64_t refused_ = 0;
};

}  // namespace hx

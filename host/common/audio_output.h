// The card's output on the host's audio device (SDL2), shared by the window
// host and halvex-play: a queue the machine's clock is paced against.
#pragma once

#include <SDL2/SDL.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace hx {

class AudioOutput {
 public:
  static constexpr int kFrameBytes = 4;  // 16-bit stereo
  static constexpr int kRate = 44100;    // the card's own output rate
  using FrameSink = std::function<void(const int16_t* stereo, size_t frames)>;
  // latencyBytes: how much sound may wait in the queue before Pace() holds;
  // the device starts playing once half of that has queued. pollMs: how
  // long Pace() sleeps between looks at the queue.
  AudioOutput(Uint32 latencyBytes, Uint32 pollMs) : latency_(latencyBytes), pollMs_(pollMs) {}
  ~AudioOutput() { Close(); }
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Opens the default device at the card's rate. False with SDL's reason.
  bool Open(std::string& error);
  bool IsOpen() const { return device_ != 0; }
  // A sink for the card: queues the frames, starts the device when enough
  // has queued.
  FrameSink Sink();
  void Queue(const int16_t* stereo, size_t frames);
  // Sound has started to flow: the clock may be paced by it.
  bool Flowing() const { return flowing_; }
  // Holds while the device has enough to play.
  void Pace() const;
  // Drops what is queued (a jump elsewhere).
  void Clear() const;
  // Waits until what is queued has played.
  void Drain() const;
  void Close();

 private:
  Uint32 latency_;
  Uint32 pollMs_;
  SDL_AudioDeviceID device_ = 0;
  bool flowing_ = false;
};

}  // namespace hx

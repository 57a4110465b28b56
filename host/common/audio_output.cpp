#include "host/common/audio_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "host/common/sdl_audio.h"

namespace hx {

namespace {

// The standard error sent to /dev/null for as long as the object lives.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

bool AudioOutput::Open(std::string& error) {
  Close();
  const sdl::AudioCalls* sdl = sdl::Audio(&error);
  if (!sdl) return false;
  {
    // The audio systems under the sound library write their own complaints
    // to the standard error when they find no device; the caller says it in
    // one line of its own, from the error given back.
    QuietStandardError quiet;
    if (sdl->InitSubSystem(SDL_INIT_AUDIO) == 0) {
      SDL_AudioSpec want{}, have{};
      want.freq = kRate;
      want.format = AUDIO_S16SYS;
      want.channels = 2;
      want.samples = 1024;
      device_ = sdl->OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
  }
  if (device_ == 0) {
    error = sdl->GetError();
    return false;
  }
  flowing_ = false;
  return true;
}

AudioOutput::FrameSink AudioOutput::Sink() {
  return [this](const int16_t* stereo, size_t frames) { Queue(stereo, frames); };
}

void AudioOutput::Queue(const int16_t* stereo, size_t frames) {
  if (device_ == 0) return;
  sdl::Audio()->QueueAudio(device_, stereo, static_cast<Uint32>(frames * kFrameBytes));
  if (!flowing_ && sdl::Audio()->GetQueuedAudioSize(device_) >= latency_ / 2) {
    flowing_ = true;
    sdl::Audio()->PauseAudioDevice(device_, 0);
  }
}

void AudioOutput::Pace() const {
  if (device_ == 0) return;
  // Asleep for as long as the sound beyond the latency takes to play, not
  // looking at the queue every millisecond.
  constexpr Uint32 kBytesPerMs = kRate / 1000 * kFrameBytes;
  for (Uint32 queued; (queued = sdl::Audio()->GetQueuedAudioSize(device_)) > latency_;)
    sdl::Audio()->Delay(std::max(pollMs_, (queued - latency_) / kBytesPerMs));
}

void AudioOutput::Clear() const {
  if (device_ != 0) sdl::Audio()->ClearQueuedAudio(device_);
}

void AudioOutput::Drain() const {
  if (device_ == 0) return;
  while (sdl::Audio()->GetQueuedAudioSize(device_) > 0) sdl::Audio()->Delay(10);
}

void AudioOutput::Close() {
  if (device_ != 0) sdl::Audio()->CloseAudioDevice(device_);
  device_ = 0;
  flowing_ = false;
}

}  // namespace hx

#include "host/common/audio_output.h"

#include "host/common/sdl_audio.h"

namespace hx {

bool AudioOutput::Open(std::string& error) {
  Close();
  const sdl::AudioCalls* sdl = sdl::Audio(&error);
  if (!sdl) return false;
  if (sdl->InitSubSystem(SDL_INIT_AUDIO) == 0) {
    SDL_AudioSpec want{}, have{};
    want.freq = vpc::Gus::kOutputRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    device_ = sdl->OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (device_ == 0) {
    error = sdl->GetError();
    return false;
  }
  flowing_ = false;
  return true;
}

vpc::Gus::AudioSink AudioOutput::Sink() {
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
  while (sdl::Audio()->GetQueuedAudioSize(device_) > latency_) sdl::Audio()->Delay(pollMs_);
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

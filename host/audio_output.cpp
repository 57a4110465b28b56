#include "host/audio_output.h"

namespace hx {

bool AudioOutput::Open(std::string& error) {
  Close();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    SDL_AudioSpec want{}, have{};
    want.freq = vpc::Gus::kOutputRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (device_ == 0) {
    error = SDL_GetError();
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
  SDL_QueueAudio(device_, stereo, static_cast<Uint32>(frames * kFrameBytes));
  if (!flowing_ && SDL_GetQueuedAudioSize(device_) >= latency_ / 2) {
    flowing_ = true;
    SDL_PauseAudioDevice(device_, 0);
  }
}

void AudioOutput::Pace() const {
  if (device_ == 0) return;
  while (SDL_GetQueuedAudioSize(device_) > latency_) SDL_Delay(pollMs_);
}

void AudioOutput::Clear() const {
  if (device_ != 0) SDL_ClearQueuedAudio(device_);
}

void AudioOutput::Drain() const {
  if (device_ == 0) return;
  while (SDL_GetQueuedAudioSize(device_) > 0) SDL_Delay(10);
}

void AudioOutput::Close() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  device_ = 0;
  flowing_ = false;
}

}  // namespace hx

// The sound library's audio calls, for halvex-play, which needs the library
// only while it plays: loaded on first use, so that rendering, --info and
// --rows start without it (and without the display and sound servers'
// libraries it brings along).
#pragma once

#include <SDL2/SDL.h>

#include <string>

namespace hx::sdl {

struct AudioCalls {
  decltype(&SDL_SetHint) SetHint;
  decltype(&SDL_InitSubSystem) InitSubSystem;
  decltype(&SDL_GetError) GetError;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
  decltype(&SDL_QueueAudio) QueueAudio;
  decltype(&SDL_GetQueuedAudioSize) GetQueuedAudioSize;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
  decltype(&SDL_ClearQueuedAudio) ClearQueuedAudio;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
  decltype(&SDL_Delay) Delay;
  decltype(&SDL_Quit) Quit;
};

// The calls, the library loaded the first time; null when it cannot be
// loaded (`error` then says why).
const AudioCalls* Audio(std::string* error = nullptr);

}  // namespace hx::sdl

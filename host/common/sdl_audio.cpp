#include "host/common/sdl_audio.h"

#include <dlfcn.h>

namespace hx::sdl {

namespace {

struct Loaded {
  AudioCalls calls{};
  bool ok = false;
  std::string error;
  Loaded() {
    // The library's own name for this major version, then the plain one.
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (!library) library = dlopen("libSDL2.so", RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
      const char* why = dlerror();
      error = std::string("cannot load the SDL2 library: ") + (why ? why : "not found");
      return;
    }
    bool all = true;
    auto find = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
      if (!slot) {
        if (all) error = std::string("the SDL2 library has no ") + name;
        all = false;
      }
    };
    find(calls.SetHint, "SDL_SetHint");
    find(calls.InitSubSystem, "SDL_InitSubSystem");
    find(calls.GetError, "SDL_GetError");
    find(calls.OpenAudioDevice, "SDL_OpenAudioDevice");
    find(calls.QueueAudio, "SDL_QueueAudio");
    find(calls.GetQueuedAudioSize, "SDL_GetQueuedAudioSize");
    find(calls.PauseAudioDevice, "SDL_PauseAudioDevice");
    find(calls.ClearQueuedAudio, "SDL_ClearQueuedAudio");
    find(calls.CloseAudioDevice, "SDL_CloseAudioDevice");
    find(calls.Delay, "SDL_Delay");
    find(calls.Quit, "SDL_Quit");
    ok = all;
  }
};

}  // namespace

const AudioCalls* Audio(std::string* error) {
  static const Loaded loaded;
  if (!loaded.ok && error) *error = loaded.error;
  return loaded.ok ? &loaded.calls : nullptr;
}

}  // namespace hx::sdl

// The window host: the picture at 4:3 in a resizable window, the card's
// output on the audio device, the virtual clock paced to the device (or to
// the wall clock while no sound flows).
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "host/audio_output.h"
#include "host/host.h"
#include "intro/intro.h"

namespace hx {

namespace {

// How much sound may wait in the device's queue before the clock holds.
constexpr Uint32 kAudioLatencyBytes = vpc::Gus::kOutputRate / 10 * AudioOutput::kFrameBytes;

class Window {
 public:
  bool Open(std::string& error) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    window_ = SDL_CreateWindow("halvex", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
      error = SDL_GetError();
      return false;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
      error = SDL_GetError();
      return false;
    }
    return true;
  }

  ~Window() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
  }

  void Present(const vpc::Frame& frame) {
    if (frame.width <= 0 || frame.height <= 0) return;
    if (!texture_ || frame.width != textureWidth_ || frame.height != textureHeight_) {
      if (texture_) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, frame.width,
                                   frame.height);
      textureWidth_ = frame.width;
      textureHeight_ = frame.height;
    }
    if (!texture_) return;
    SDL_UpdateTexture(texture_, nullptr, frame.rgb.data(), frame.width * 3);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    SDL_Rect dest{0, 0, w, h};
    if (w * 3 > h * 4) {
      dest.w = h * 4 / 3;
      dest.x = (w - dest.w) / 2;
    } else {
      dest.h = w * 3 / 4;
      dest.y = (h - dest.h) / 2;
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dest);
    SDL_RenderPresent(renderer_);
  }

  void ToggleFullScreen() {
    bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

 private:
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
};

void Screenshot(const vpc::Frame& frame) {
  std::error_code ec;
  for (int n = 1; n < 10000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "halvex-%04d.png", n);
    if (std::filesystem::exists(name, ec)) continue;
    std::string error;
    if (WritePng(name, frame.width, frame.height, frame.rgb.data(), error))
      std::cerr << "halvex: screenshot " << name << "\n";
    else
      std::cerr << "halvex: " << error << "\n";
    return;
  }
}

enum class KeyAction { None, Quit, Other };

// Host keys; every other key is reported as Other.
KeyAction HandleEvent(const SDL_Event& e, Window& window, const vpc::Frame& frame) {
  if (e.type == SDL_QUIT) return KeyAction::Quit;
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) return KeyAction::Quit;
  if (e.type != SDL_KEYDOWN || e.key.repeat) return KeyAction::None;
  SDL_Keycode key = e.key.keysym.sym;
  if (key == SDLK_F11 || ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && (e.key.keysym.mod & KMOD_ALT))) {
    window.ToggleFullScreen();
    return KeyAction::None;
  }
  if (key == SDLK_F12) {
    Screenshot(frame);
    return KeyAction::None;
  }
  if (key == SDLK_ESCAPE) return KeyAction::Quit;
  switch (key) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL:
    case SDLK_LALT: case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI:
      return KeyAction::None;
    default:
      return KeyAction::Other;
  }
}

}  // namespace

int RunWindow(const HalvexOptions& options) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::cerr << "halvex: no display (" << SDL_GetError() << "); running headless\n";
    return RunHeadless(options, stdout);
  }
  {
    // Without a display SDL falls back to a driver that shows nothing; only
    // take one of those when asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    std::string name = driver ? driver : "";
    if ((name == "offscreen" || name == "dummy") && !(asked && name == asked)) {
      std::cerr << "halvex: no display; running headless\n";
      SDL_Quit();
      return RunHeadless(options, stdout);
    }
  }
  int code = 0;
  {
    Window window;
    std::string error;
    if (!window.Open(error)) {
      std::cerr << "halvex: no display (" << error << "); running headless\n";
      SDL_Quit();
      return RunHeadless(options, stdout);
    }

    vpc::Machine machine(HalvexMachineConfig(options, stdout));

    AudioOutput audio(kAudioLatencyBytes, 1);
    if (machine.gus()) {
      if (!audio.Open(error))
        std::cerr << "halvex: no audio device (" << error << "); running silent\n";
      else
        machine.gus()->SetAudioSink(audio.Sink());
    }

    vpc::Frame shown;
    machine.vga().SetFrameListener([&](const vpc::Frame& frame) { shown = frame; });

    using Clock = std::chrono::steady_clock;
    Clock::time_point wallStart = Clock::now();
    vpc::Nanos virtualStart = machine.Now();
    // One slice a frame; between them the picture, the events and the pacing.
    bool stopped = false;
    machine.Start([] { RunTimeline(); });
    while (machine.RunSlice() != vpc::SliceEnd::Ended) {
      window.Present(shown);
      if (options.closeAtFrame != 0 && machine.vga().FrameCount() >= options.closeAtFrame) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
      }
      SDL_Event e;
      while (!stopped && SDL_PollEvent(&e))
        if (HandleEvent(e, window, shown) == KeyAction::Quit) stopped = true;
      if (stopped) {
        machine.Stop();
        break;
      }
      if (options.unpaced) {
        // Tests: as fast as the machine goes.
      } else if (audio.Flowing()) {
        // Paced by the sound: hold while the device has enough to play.
        audio.Pace();
        wallStart = Clock::now();
        virtualStart = machine.Now();
      } else {
        auto target = wallStart + std::chrono::nanoseconds(machine.Now() - virtualStart);
        auto now = Clock::now();
        if (target > now) std::this_thread::sleep_until(target);
        else if (now - target > std::chrono::milliseconds(250)) {
          // Fell behind (a slow frame): do not rush to catch up.
          wallStart = now;
          virtualStart = machine.Now();
        }
      }
    }
    code = stopped ? 0 : machine.ExitCode();

    if (!stopped && !options.exitAtEnd) {
      // Keep the last screen until the window closes or a key is pressed.
      machine.vga().ComposeNow(shown);
      window.Present(shown);
      bool done = false;
      while (!done) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 100)) {
          if (HandleEvent(e, window, shown) != KeyAction::None) done = true;
        }
        window.Present(shown);
      }
    }
    audio.Close();
  }
  SDL_Quit();
  return code;
}

}  // namespace hx

// The window host: the picture at 4:3 in a resizable window, the card's
// output on the audio device, the virtual clock paced to the device (or to
// the wall clock while no sound flows). Keys: full screen, pause and single
// frames, screenshots, quit.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "host/common/audio_output.h"
#include "host/intro/machines.h"
#include "host/common/stop_signals.h"
#include "host/intro/halvex.h"
#include "host/intro/picture_scaler.h"
#include "host/intro/startup_check.h"
#include "intro/intro.h"

namespace hx {

namespace {

// How much sound may wait in the device's queue before the clock holds.
constexpr Uint32 kAudioLatencyBytes = vpc::Gus::kOutputRate / 10 * AudioOutput::kFrameBytes;

// Without a runtime folder (XDG_RUNTIME_DIR) the display and sound libraries
// behind SDL print harmless complaints while SDL tries them; those are kept
// from the terminal. SDL's own errors are reported through SDL_GetError.
class QuietLibraries {
 public:
  QuietLibraries() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (dir && *dir && stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ < 0 || devnull < 0 || dup2(devnull, STDERR_FILENO) < 0) {
      if (devnull >= 0) close(devnull);
      if (saved_ >= 0) close(saved_);
      saved_ = -1;
      return;
    }
    close(devnull);
  }
  ~QuietLibraries() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietLibraries(const QuietLibraries&) = delete;
  QuietLibraries& operator=(const QuietLibraries&) = delete;

 private:
  int saved_ = -1;
};

class Window {
 public:
  bool Open(bool fullScreen, Scaling scaling, std::string& error) {
    scaling_ = scaling;
    // The window's pixels stay in the program, which scales the picture
    // into them itself: the display copies them as they are, and no
    // renderer draws (or scales) anything. A setting of the variable
    // SDL_FRAMEBUFFER_ACCELERATION still decides.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullScreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow("halvex", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720, flags);
    if (!window_) {
      error = SDL_GetError();
      return false;
    }
    ShowCursorFor(fullScreen);
    if (SDL_GetWindowSurface(window_)) return true;
    // No pixels of its own for this window: a renderer draws the picture.
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_TARGETTEXTURE);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
      error = SDL_GetError();
      return false;
    }
    return true;
  }

  ~Window() {
    if (converted_) SDL_FreeSurface(converted_);
    if (steps_) SDL_DestroyTexture(steps_);
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
  }

  // The picture in the window; `whole`: all of the window is drawn again
  // (its borders too), else only the picture's place.
  void Present(const vpc::Frame& frame, bool whole) {
    if (frame.width <= 0 || frame.height <= 0) return;
    if (renderer_) {
      PresentWithRenderer(frame);
      return;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface || surface->w <= 0 || surface->h <= 0) return;
    PictureRect rect = FourByThree(surface->w, surface->h);
    dest_ = SDL_Rect{rect.x, rect.y, rect.width, rect.height};
    if (surface != surface_ || surface->w != surfaceWidth_ || surface->h != surfaceHeight_) {
      // A new surface (the window was resized): its borders are black.
      surface_ = surface;
      surfaceWidth_ = surface->w;
      surfaceHeight_ = surface->h;
      whole = true;
    }
    if (whole) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    if (!DrawInto(surface, frame)) return;
    if (whole) SDL_UpdateWindowSurface(window_);
    else SDL_UpdateWindowSurfaceRects(window_, &dest_, 1);
  }

  bool FullScreen() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; }

  void ToggleFullScreen() {
    bool full = !FullScreen();
    SDL_SetWindowFullscreen(window_, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    ShowCursorFor(full);
  }

  void SetPaused(bool paused) { SDL_SetWindowTitle(window_, paused ? "halvex (paused)" : "halvex"); }

  const SDL_Rect& Placement() const { return dest_; }

 private:
  // The pointer is hidden over a full-screen picture, shown in a window.
  static void ShowCursorFor(bool fullScreen) { SDL_ShowCursor(fullScreen ? SDL_DISABLE : SDL_ENABLE); }

  // Red, green and blue of a 32-bit surface whose channels are bytes.
  static bool LayoutOf(const SDL_PixelFormat* f, PixelLayout& layout) {
    if (f->BytesPerPixel != 4 || f->Rmask >> f->Rshift != 0xFF || f->Gmask >> f->Gshift != 0xFF ||
        f->Bmask >> f->Bshift != 0xFF || f->Rshift % 8 || f->Gshift % 8 || f->Bshift % 8)
      return false;
    layout.redShift = f->Rshift;
    layout.greenShift = f->Gshift;
    layout.blueShift = f->Bshift;
    layout.opaque = f->Amask;
    return true;
  }

  // The picture scaled into its place on the surface; a surface of another
  // kind of pixels gets it through a converting copy.
  bool DrawInto(SDL_Surface* surface, const vpc::Frame& frame) {
    PixelLayout layout;
    if (LayoutOf(surface->format, layout)) {
      if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
      auto* place = static_cast<uint8_t*>(surface->pixels) + static_cast<ptrdiff_t>(dest_.y) * surface->pitch +
                    static_cast<ptrdiff_t>(dest_.x) * 4;
      scaler_.Scale(frame, scaling_, dest_.w, dest_.h, layout, place, surface->pitch);
      if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
      return true;
    }
    if (!converted_ || converted_->w != dest_.w || converted_->h != dest_.h) {
      if (converted_) SDL_FreeSurface(converted_);
      converted_ = SDL_CreateRGBSurfaceWithFormat(0, dest_.w, dest_.h, 32, SDL_PIXELFORMAT_RGB888);
      if (!converted_) return false;
    }
    if (!LayoutOf(converted_->format, layout)) return false;
    scaler_.Scale(frame, scaling_, dest_.w, dest_.h, layout, static_cast<uint8_t*>(converted_->pixels),
                  converted_->pitch);
    SDL_Rect to = dest_;
    return SDL_BlitSurface(converted_, nullptr, surface, &to) == 0;
  }

  void PresentWithRenderer(const vpc::Frame& frame) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    PictureRect rect = FourByThree(w, h);
    dest_ = SDL_Rect{rect.x, rect.y, rect.width, rect.height};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (scaling_ == Scaling::kSharp) {
      // Whole multiples of every pixel first (each pixel a block of equal
      // size), then one linear step to the 4:3 place: sharp, and true to the
      // aspect at any window size. The blocks are copied here, into a
      // texture of the renderer's own format, so that the renderer draws
      // the picture once a frame, not once into the blocks and again into
      // the window.
      PictureRect whole = WholeMultiples(frame.width, frame.height, rect);
      if (!steps_ || whole.width != stepsWidth_ || whole.height != stepsHeight_) {
        if (steps_) SDL_DestroyTexture(steps_);
        steps_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, whole.width,
                                   whole.height);
        stepsWidth_ = whole.width;
        stepsHeight_ = whole.height;
        if (steps_) SDL_SetTextureScaleMode(steps_, SDL_ScaleModeLinear);
      }
      if (steps_ && FillWholeMultiples(frame)) {
        SDL_RenderCopy(renderer_, steps_, nullptr, &dest_);
        SDL_RenderPresent(renderer_);
        return;
      }
    }
    if (!texture_ || frame.width != textureWidth_ || frame.height != textureHeight_) {
      if (texture_) SDL_DestroyTexture(texture_);
      texture_ =
          SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, frame.width, frame.height);
      textureWidth_ = frame.width;
      textureHeight_ = frame.height;
    }
    if (!texture_) {
      SDL_RenderPresent(renderer_);
      return;
    }
    SDL_UpdateTexture(texture_, nullptr, frame.rgb.data(), frame.width * 3);
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeLinear);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dest_);
    SDL_RenderPresent(renderer_);
  }

  // The frame into steps_, every pixel a block of whole multiples across
  // and down; false when the texture cannot be written.
  bool FillWholeMultiples(const vpc::Frame& frame) {
    const int across = stepsWidth_ / frame.width;
    const int down = stepsHeight_ / frame.height;
    void* pixels = nullptr;
    int pitch = 0;
    if (across < 1 || down < 1 || SDL_LockTexture(steps_, nullptr, &pixels, &pitch) != 0) return false;
    auto* out = static_cast<uint8_t*>(pixels);
    const size_t rowBytes = static_cast<size_t>(stepsWidth_) * 4;
    for (int y = 0; y < frame.height; ++y) {
      const uint8_t* in = frame.rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(frame.width) * 3;
      auto* first = reinterpret_cast<uint32_t*>(out);
      for (int x = 0; x < frame.width; ++x, in += 3) {
        const uint32_t pixel = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | uint32_t{in[2]};
        for (int i = 0; i < across; ++i) *first++ = pixel;
      }
      const uint8_t* block = out;
      out += pitch;
      for (int i = 1; i < down; ++i, out += pitch) std::memcpy(out, block, rowBytes);
    }
    SDL_UnlockTexture(steps_);
    return true;
  }

  SDL_Window* window_ = nullptr;
  // The window's own pixels, when it has them (else the renderer's).
  SDL_Surface* surface_ = nullptr;  // the one last drawn into
  int surfaceWidth_ = 0, surfaceHeight_ = 0;
  SDL_Surface* converted_ = nullptr;  // the picture, for a surface of other pixels
  PictureScaler scaler_;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Texture* steps_ = nullptr;  // sharp scaling: the whole multiples
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  int stepsWidth_ = 0;
  int stepsHeight_ = 0;
  Scaling scaling_ = Scaling::kSharp;
  SDL_Rect dest_{0, 0, 0, 0};
};

void Screenshot(const vpc::Frame& frame, StillSize size, bool quiet) {
  std::error_code ec;
  for (int n = 1; n < 10000; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "halvex-%04d.png", n);
    if (std::filesystem::exists(name, ec)) continue;
    std::string error;
    Picture picture;
    MakeStill(frame, size, picture);
    if (WritePng(name, picture.width, picture.height, picture.rgb.data(), error)) {
      if (!quiet) std::cerr << "halvex: screenshot " << name << "\n";
    } else {
      std::cerr << "halvex: " << error << "\n";
    }
    return;
  }
  std::cerr << "halvex: no free screenshot name (halvex-0001.png to halvex-9999.png are taken)\n";
}

enum class KeyAction { None, Quit, Pause, Step, Other };

// Host keys; every other key is reported as Other.
KeyAction HandleEvent(const SDL_Event& e, Window& window, const vpc::Frame& frame, const HalvexOptions& options) {
  if (e.type == SDL_QUIT) return KeyAction::Quit;
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) return KeyAction::Quit;
  if (e.type != SDL_KEYDOWN || e.key.repeat) return KeyAction::None;
  SDL_Keycode key = e.key.keysym.sym;
  if (key == SDLK_F11 || ((key == SDLK_RETURN || key == SDLK_KP_ENTER) && (e.key.keysym.mod & KMOD_ALT))) {
    window.ToggleFullScreen();
    return KeyAction::None;
  }
  if (key == SDLK_F12) {
    Screenshot(frame, options.stillSize, options.quiet);
    return KeyAction::None;
  }
  if (key == SDLK_ESCAPE) return KeyAction::Quit;
  if (key == SDLK_p || key == SDLK_PAUSE) return KeyAction::Pause;
  if (key == SDLK_PERIOD) return KeyAction::Step;
  switch (key) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI: return KeyAction::None;
    default: return KeyAction::Other;
  }
}

// Goes headless when there is no window to be had.
int Headless(const HalvexOptions& options, const std::string& why) {
  if (!options.quiet) {
    std::cerr << "halvex: no display" << (why.empty() ? "" : " (" + why + ")") << "; running headless";
    if (options.record.empty()) std::cerr << " (add --record DIR to keep the sound and pictures)";
    std::cerr << "\n";
  }
  return RunHeadless(options, options.quiet ? nullptr : stdout);
}

}  // namespace

PictureRect FourByThree(int width, int height) {
  PictureRect r{0, 0, width, height};
  if (static_cast<int64_t>(width) * 3 > static_cast<int64_t>(height) * 4) {
    r.width = height * 4 / 3;
    r.x = (width - r.width) / 2;
  } else {
    r.height = width * 3 / 4;
    r.y = (height - r.height) / 2;
  }
  return r;
}

PictureRect WholeMultiples(int width, int height, const PictureRect& place) {
  PictureRect r{0, 0, width, height};
  if (width <= 0 || height <= 0) return r;
  int across = place.width / width;
  int down = place.height / height;
  r.width = width * (across > 1 ? across : 1);
  r.height = height * (down > 1 ? down : 1);
  return r;
}

namespace {

// SDL's video, when there is a display to show it on; else the reason to
// run headless ("" when there is none to say).
bool VideoReady(std::string& why) {
  {
    QuietLibraries quiet;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      why = SDL_GetError();
      return false;
    }
  }
  // Without a display SDL falls back to a driver that shows nothing; only
  // take one of those when asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  std::string name = driver ? driver : "";
  if ((name == "offscreen" || name == "dummy") && !(asked && name == asked)) {
    SDL_Quit();
    why.clear();
    return false;
  }
  return true;
}

// One run of the intro in the window: the machine, its sound, and the turns
// of the window's loop.
class WindowRun {
 public:
  explicit WindowRun(const HalvexOptions& options)
      : options_(options),
        machine_(HalvexMachineConfig(options, options.quiet ? nullptr : stdout)),
        startUp_(machine_, std::cerr),
        audio_(kAudioLatencyBytes, 1) {}

  // The window and the machine's player; false with the reason.
  bool Open(std::string& error, bool& outOfMemory) {
    if (!window_.Open(options_.fullScreen, options_.scaling, error)) return false;
    if (!GiveOwnPlayer(machine_)) {
      outOfMemory = true;
      return false;
    }
    OpenSound();
    // The window draws a picture when it changes (or when the window asks
    // for it: shown again, resized); between the card's frames it sleeps.
    machine_.vga().SetFrameListener([this](const vpc::Frame& frame) {
      if (frame.width == shown_.width && frame.height == shown_.height && frame.rgb == shown_.rgb) return;
      shown_ = frame;
      changed_ = true;
      ++changes_;
    });
    machine_.onFrame = [this] { startUp_.Frame(); };
    return true;
  }

  int Run() {
    RunShow();
    const int code = stopped_ ? 0 : machine_.ExitCode();
    machine_.onFrame = nullptr;
    if (!stopped_) startUp_.Finish();
    if (!stopped_ && !options_.exitAtEnd && !StopSignals::Requested()) KeepLastScreen();
    audio_.Close();
    return code;
  }

 private:
  void OpenSound() {
    if (!machine_.gus()) return;
    std::string error;
    bool opened;
    {
      QuietLibraries quiet;
      opened = audio_.Open(error);
    }
    if (!opened) std::cerr << "halvex: no audio device (" << error << "); running silent\n";
    else machine_.gus()->SetAudioSink(audio_.Sink());
  }

  void Probe() {
    if (!options_.windowProbe) return;
    WindowProbe p;
    p.frame = machine_.vga().FrameCount();
    p.changed = changes_;
    p.presented = presents_;
    p.nanos = machine_.Now();
    p.paused = paused_;
    p.fullScreen = window_.FullScreen();
    p.cursorShown = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    const SDL_Rect& r = window_.Placement();
    p.x = r.x;
    p.y = r.y;
    p.width = r.w;
    p.height = r.h;
    options_.windowProbe(p);
  }

  // One turn of the keys: false when the run is to stop. A step lets one
  // frame pass and pauses again.
  bool HandleKeys(bool& step) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      NoteRedraw(e);
      switch (HandleEvent(e, window_, shown_, options_)) {
        case KeyAction::Quit: return false;
        case KeyAction::Pause:
          paused_ = !paused_;
          window_.SetPaused(paused_);
          break;
        case KeyAction::Step:
          paused_ = true;
          window_.SetPaused(true);
          step = true;
          break;
        default: break;
      }
    }
    return !StopSignals::Requested();
  }

  // The picture, when it changed or the window needs it drawn again.
  void Present() {
    if (!changed_ && !redraw_) return;
    window_.Present(shown_, redraw_);
    changed_ = redraw_ = false;
    ++presents_;
  }

  void NoteRedraw(const SDL_Event& e) {
    if (e.type == SDL_WINDOWEVENT || e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET)
      redraw_ = true;
  }

  // Held: the machine's clock stands until the pause ends or a single frame
  // is asked for. False when the run is to stop.
  bool HoldWhilePaused(bool& step) {
    bool go = true;
    while (go && paused_ && !step) {
      SDL_Delay(options_.unpaced ? 0 : 15);
      Present();
      Probe();
      go = HandleKeys(step);
    }
    RestartClock();
    return go;
  }

  void RestartClock() {
    wallStart_ = Clock::now();
    virtualStart_ = machine_.Now();
  }

  void Pace() {
    if (options_.unpaced) return;  // tests: as fast as the machine goes
    if (audio_.Flowing()) {
      // Paced by the sound: hold while the device has enough to play.
      audio_.Pace();
      RestartClock();
      return;
    }
    auto target = wallStart_ + std::chrono::nanoseconds(machine_.Now() - virtualStart_);
    auto now = Clock::now();
    if (target > now) std::this_thread::sleep_until(target);
    else if (now - target > std::chrono::milliseconds(250)) RestartClock();  // fell behind: no rush to catch up
  }

  // One slice a frame; between them the picture, the events and the pacing.
  void RunShow() {
    RestartClock();
    machine_.Start([] { RunTimeline(); });
    while (machine_.RunSlice() != vpc::SliceEnd::Ended) {
      Present();
      Probe();
      if (options_.closeAtFrame != 0 && machine_.vga().FrameCount() >= options_.closeAtFrame) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
      }
      bool step = false;
      bool go = HandleKeys(step);
      if (go && paused_ && !step) go = HoldWhilePaused(step);
      if (!go) {
        stopped_ = true;
        machine_.Stop();
        return;
      }
      Pace();
    }
  }

  // Keeps the last screen until the window closes or a key is pressed.
  void KeepLastScreen() {
    machine_.vga().ComposeNow(shown_);
    redraw_ = true;
    Present();
    bool done = false;
    while (!done && !StopSignals::Requested()) {
      Probe();
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, 100)) {
        NoteRedraw(e);
        KeyAction a = HandleEvent(e, window_, shown_, options_);
        if (a != KeyAction::None) done = true;
      }
      Present();
    }
  }

  using Clock = std::chrono::steady_clock;
  const HalvexOptions& options_;
  Window window_;
  vpc::Machine machine_;
  StartUpCheck startUp_;
  AudioOutput audio_;
  vpc::Frame shown_;
  bool changed_ = false;  // shown_ is not yet drawn
  bool redraw_ = true;    // the window wants its picture again
  uint64_t changes_ = 0, presents_ = 0;
  bool paused_ = false;
  bool stopped_ = false;
  Clock::time_point wallStart_ = Clock::now();
  vpc::Nanos virtualStart_ = 0;
};

}  // namespace

int RunWindow(const HalvexOptions& options) {
  StopSignals stopSignals;
  // Ctrl-C and SIGTERM are ours to handle, not SDL's.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  std::string why;
  if (!VideoReady(why)) return Headless(options, why);
  int code = 0;
  {
    WindowRun run(options);
    std::string error;
    bool outOfMemory = false;
    if (!run.Open(error, outOfMemory)) {
      SDL_Quit();
      if (!outOfMemory) return Headless(options, error);
      std::cerr << "halvex: out of memory\n";
      return 1;
    }
    code = run.Run();
  }
  SDL_Quit();
  if (StopSignals::Requested()) return StopSignals::ExitCode();
  return code;
}

}  // namespace hx

// halvex-play: plays a module through the virtual PC's card and the player,
// in real time with a live display, or renders it, or describes it.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/terminal.h"
#include "player/engine/state.h"
#include "player/player.h"

namespace hx {

namespace {

enum class Mode { Play, Render, Info, Rows };

struct PlayOptions {
  Mode mode = Mode::Play;
  std::string file;
  std::string out;
  double seconds = 0;  // 0: no time limit
  int loops = 0;       // 0: not given
  bool lowPass = true;
  bool help = false;
};

// Songs that never wrap end here.
constexpr double kLongestSong = 3600.0;

std::string PlayUsage() {
  return R"(usage: halvex-play [options] FILE

Plays a module through the virtual PC's sound card and the player.

  halvex-play FILE          play in real time on the audio device, with a
                            live display on a terminal, until the song first
                            wraps or stops
  --render OUT.wav FILE     write the song to OUT.wav (44 100 Hz 16-bit
                            stereo) as fast as possible, until it first wraps
  --seconds N               (play, render) stop after N seconds
  --loops N                 (play, render) stop when the song has wrapped N
                            times
  --info FILE               one "key: value" line each for name, format,
                            orders, patterns, instruments, channels, used
                            channels, card memory, module bytes, duration
  --rows FILE               one line "SECONDS ORDER ROW" for every row
                            started, until the song first wraps or stops
  --no-lowpass              the card's output without its low-pass stage
  --help                    this text

Keys while playing: space pause, + and - master volume, < and > previous and
next order, 1 to 9 and 0 mute or unmute channels 1 to 10, q quit.

Exit code: 0, 1 when the file cannot be played, 2 for bad options.
)";
}

bool ParsePlayOptions(const std::vector<std::string>& args, PlayOptions& o, std::string& error) {
  std::vector<std::string> files;
  bool modeSet = false;
  auto setMode = [&](Mode m) {
    if (modeSet && o.mode != m) {
      error = "--render, --info and --rows exclude each other";
      return false;
    }
    o.mode = m;
    modeSet = true;
    return true;
  };
  auto number = [&](const std::string& name, const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(value > 0) || value > 1e6) {
      error = name + " takes a positive number (got \"" + text + "\")";
      return false;
    }
    return true;
  };
  bool filesOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (filesOnly || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      files.push_back(a);
      continue;
    }
    if (a == "--") {
      filesOnly = true;
      continue;
    }
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    std::string v;
    double d = 0;
    if (a == "--render") {
      if (!setMode(Mode::Render) || !value(o.out)) return false;
    } else if (a == "--info") {
      if (!setMode(Mode::Info)) return false;
    } else if (a == "--rows") {
      if (!setMode(Mode::Rows)) return false;
    } else if (a == "--seconds") {
      if (!value(v) || !number(a, v, d)) return false;
      o.seconds = d;
    } else if (a == "--loops") {
      if (!value(v) || !number(a, v, d)) return false;
      if (d != std::floor(d) || d > 254) {
        error = "--loops takes a whole number from 1 to 254";
        return false;
      }
      o.loops = static_cast<int>(d);
    } else if (a == "--no-lowpass") {
      o.lowPass = false;
    } else if (a == "--help") {
      o.help = true;
      return true;
    } else {
      error = "unknown option " + a + " (see halvex-play --help)";
      return false;
    }
  }
  if (files.size() != 1) {
    error = files.empty() ? "no module file given" : "only one module file at a time";
    return false;
  }
  o.file = files[0];
  if ((o.seconds > 0 || o.loops > 0) && (o.mode == Mode::Info || o.mode == Mode::Rows)) {
    error = "--seconds and --loops go with playing or --render";
    return false;
  }
  return true;
}

const char* LoadMessage(uint8_t result) {
  switch (result) {
    case kLoadCannotOpen: return "cannot open";
    case kLoadOutOfMemory: return "not enough memory";
    case kLoadUnknownFormat: return "not a module of a known format";
    case kLoadReadFailed: return "file too short";
    default: return "cannot be loaded";
  }
}

const char* FormatName(uint8_t code) {
  switch (code) {
    case 1: return "MOD";
    case 2: return "S3M";
    case 3: return "XM";
    default: return "unknown";
  }
}

std::string SongName() {
  const uint8_t* p = FarToHost(GetSongName());
  std::string name;
  for (int i = 0; i < 28 && p[i] != 0; ++i) name.push_back(static_cast<char>(p[i] >= 32 && p[i] < 127 ? p[i] : '.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

double PlayedSeconds() {
  uint16_t rate = EngineState.InterruptRate ? EngineState.InterruptRate : 1250;
  return static_cast<double>(GetSyncCounter()) / rate;
}

// The song has wrapped (or stopped) as often as asked.
bool SongDone(int loops) {
  uint8_t n = GetLoopCount();
  return n == 0xFF || n >= loops;
}

// Card set-up and load, as a DOS program would do it. 0: loaded.
struct LoadOutcome {
  bool card = true;
  uint8_t result = kLoadOk;
};

LoadOutcome SetUpAndLoad(const std::string& dosName) {
  LoadOutcome out;
  if (DetectCard() != 0) {
    out.card = false;
    return out;
  }
  SetCardIrq(7);
  SetCardDma(1);
  SetCardBase(GetCardBase());
  uint8_t name[256];
  name[0] = static_cast<uint8_t>(dosName.size());
  std::memcpy(name + 1, dosName.data(), dosName.size());
  out.result = LoadModule(name, 0, 1);
  return out;
}

// ---------------------------------------------------------------- live display

const char* const NoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

class LiveDisplay {
 public:
  explicit LiveDisplay(bool active) : active_(active) {}
  ~LiveDisplay() {
    if (active_ && lines_ > 0) std::fputs("\n", stdout);
    if (active_) std::fflush(stdout);
  }
  void Draw(const std::string& name, bool paused) {
    if (!active_) return;
    std::string out;
    if (lines_ > 0) out += "\x1b[" + std::to_string(lines_) + "A\r";
    int lines = 0;
    char buf[160];
    auto line = [&](const char* text) {
      out += text;
      out += "\x1b[K\n";
      ++lines;
    };
    std::snprintf(buf, sizeof buf, " %s%s", name.c_str(), paused ? "   [paused]" : "");
    line(buf);
    uint16_t elapsed = GetElapsedSeconds();
    std::snprintf(buf, sizeof buf, " order %3u/%-3u  pattern %3u  row %2u  speed %2u  tempo %3u  volume %2u  %02u:%02u",
                  GetCurrentOrder(), GetSongLength(), GetCurrentPattern(), GetCurrentRow(), GetSpeed(), GetTempo(),
                  GetMasterVolume(), elapsed / 60, elapsed % 60);
    line(buf);
    uint16_t used = GetUsedChannels();
    if (used > 32) used = 32;
    for (uint16_t ch = 0; ch < used; ++ch) {
      uint8_t semitone = GetChannelSemitone(ch);
      uint8_t octave = GetChannelOctave(ch);
      uint16_t instrument = GetChannelInstrument(ch);
      char note[8];
      if (instrument < 0xFF && semitone < 12 && octave < 10)
        std::snprintf(note, sizeof note, "%s%u", NoteNames[semitone], octave);
      else
        std::snprintf(note, sizeof note, "---");
      char ins[8];
      if (instrument < 0xFF) std::snprintf(ins, sizeof ins, "%3u", instrument + 1);
      else std::snprintf(ins, sizeof ins, " --");
      uint8_t effect = GetChannelEffect(ch);
      char fx[8];
      if ((effect & 0x7F) != 0x7F) std::snprintf(fx, sizeof fx, "%02X%02X", effect & 0x7F, GetChannelEffectParam(ch));
      else std::snprintf(fx, sizeof fx, "....");
      int level = GetChannelLevel(ch);
      int bar = level * 32 / 64;
      if (bar > 32) bar = 32;
      char meter[33];
      for (int i = 0; i < 32; ++i) meter[i] = i < bar ? '#' : ' ';
      meter[32] = '\0';
      std::snprintf(buf, sizeof buf, " %2u%c %-4s %s %s |%s|", ch + 1, IsChannelMuted(ch) ? 'm' : ' ', note, ins, fx,
                    meter);
      line(buf);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    lines_ = lines;
  }

 private:
  bool active_;
  int lines_ = 0;
};

// ---------------------------------------------------------------- modes

struct Run {
  PlayOptions options;
  std::string dosName;
  int exitCode = 0;
};

void Fail(Run& run, const std::string& message) {
  std::cerr << "halvex-play: " << run.options.file << ": " << message << "\n";
  run.exitCode = 1;
}

bool Load(Run& run) {
  if (run.dosName.empty() || run.dosName.size() > 255) {
    Fail(run, LoadMessage(kLoadCannotOpen));
    return false;
  }
  LoadOutcome load = SetUpAndLoad(run.dosName);
  if (!load.card) {
    Fail(run, "no sound card in the PC");
    return false;
  }
  if (load.result != kLoadOk) {
    Fail(run, LoadMessage(load.result));
    FreeModule();
    return false;
  }
  return true;
}

// Follows playback row by row, interrupt by interrupt, until the song first
// wraps or stops. The loop count rises either when the row step wraps the
// order list (the row that starts then already belongs to the next pass) or
// from an effect of the row just started (a jump back, or a break on the last
// order, taking effect at the next row step; a set-speed 0 stopping the song
// on this row).
class RowWatcher {
 public:
  enum Kind { kRow, kEnd, kSilent, kTooLong };
  struct Step {
    Kind kind;
    double seconds;  // when the row started, or when the song wrapped
    int order;
    int row;
  };

  RowWatcher()
      : lastOrder_(EngineState.orderIndex),
        lastRow_(GetCurrentRow()),
        lastCountdown_(EngineState.tickCountdown),
        lastCount_(GetSyncCounter()) {}

  Step Next() {
    for (;;) {
      if (pendingEnd_) {
        // Wait for the row step that leaves the pass.
        if (!Advance()) return Step{idle_ > kIdleLimit ? kSilent : kTooLong, PlayedSeconds(), 0, 0};
        if (RowStarted()) return Step{kEnd, PlayedSeconds(), 0, 0};
        continue;
      }
      if (!Advance()) return Step{idle_ > kIdleLimit ? kSilent : kTooLong, PlayedSeconds(), 0, 0};
      const bool started = RowStarted();
      if (!SongDone(1)) {
        if (started) return Step{kRow, PlayedSeconds(), lastOrder_, lastRow_};
        continue;
      }
      if (GetLoopCount() == 0xFF) {
        // Stopped on this row (it started on this same tick).
        pendingEnd_ = false;
        if (started && !reportedStop_) {
          reportedStop_ = true;
          endAt_ = PlayedSeconds();
          return Step{kRow, endAt_, lastOrder_, lastRow_};
        }
        return Step{kEnd, reportedStop_ ? endAt_ : PlayedSeconds(), 0, 0};
      }
      const bool byEffect = EngineState.breakPending == 1 || EngineState.nextOrder != EngineState.orderIndex + 1;
      if (started && byEffect) {
        pendingEnd_ = true;
        return Step{kRow, PlayedSeconds(), lastOrder_, lastRow_};
      }
      return Step{kEnd, PlayedSeconds(), 0, 0};
    }
  }

 private:
  static constexpr int kIdleLimit = 5000;
  // One poll a little shorter than an interrupt, so that no interrupt's row
  // start is missed. False when playback stands still or runs too long.
  bool Advance() {
    for (;;) {
      if (PlayedSeconds() > kLongestSong) return false;
      BiosWait(0, 400);
      uint32_t count = GetSyncCounter();
      if (count != lastCount_) {
        lastCount_ = count;
        idle_ = 0;
        return true;
      }
      if (++idle_ > kIdleLimit) return false;
    }
  }
  // A row starts when the place changes, or when the tick countdown was
  // reloaded (the same row played again).
  bool RowStarted() {
    const int order = EngineState.orderIndex;
    const int row = GetCurrentRow();
    const uint16_t countdown = EngineState.tickCountdown;
    const bool started = order != lastOrder_ || row != lastRow_ || countdown > lastCountdown_;
    lastOrder_ = order;
    lastRow_ = row;
    lastCountdown_ = countdown;
    return started;
  }

  int lastOrder_;
  int lastRow_;
  uint16_t lastCountdown_;
  uint32_t lastCount_;
  int idle_ = 0;
  bool pendingEnd_ = false;
  bool reportedStop_ = false;
  double endAt_ = 0;
};

void InfoProgram(Run& run) {
  if (!Load(run)) return;
  std::printf("name: %s\n", SongName().c_str());
  std::printf("format: %s\n", FormatName(GetFormat()));
  std::printf("orders: %u\n", GetSongLength());
  std::printf("patterns: %u\n", GetPatternsUsed());
  std::printf("instruments: %u\n", GetInstrumentCount());
  std::printf("channels: %u\n", GetChannelCount());
  std::printf("used channels: %u\n", GetUsedChannels());
  std::printf("card memory: %u\n", static_cast<unsigned>(GetCardMemoryUsed()));
  std::printf("module bytes: %u\n", static_cast<unsigned>(GetModuleBytes()));
  StartPlayback(0xFF, 0x24, 1);
  RowWatcher watch;
  bool known = true;
  double duration = 0;
  for (;;) {
    RowWatcher::Step step = watch.Next();
    if (step.kind == RowWatcher::kSilent || step.kind == RowWatcher::kTooLong) {
      known = false;
      break;
    }
    if (step.kind == RowWatcher::kEnd) {
      duration = step.seconds;
      break;
    }
  }
  if (known) std::printf("duration: %.3f\n", duration);
  else std::printf("duration: unknown\n");
  std::fflush(stdout);
  FreeModule();
}

void RowsProgram(Run& run) {
  if (!Load(run)) return;
  StartPlayback(0xFF, 0x24, 1);
  RowWatcher watch;
  for (;;) {
    RowWatcher::Step step = watch.Next();
    if (step.kind == RowWatcher::kRow) std::printf("%.3f %d %d\n", step.seconds, step.order, step.row);
    if (step.kind != RowWatcher::kRow) break;
  }
  std::fflush(stdout);
  FreeModule();
}

void RenderProgram(Run& run, vpc::Machine& machine) {
  if (!Load(run)) return;
  ProgressLine progress(isatty(STDERR_FILENO) != 0);
  const int loops = run.options.loops > 0 ? run.options.loops : (run.options.seconds > 0 ? 255 : 1);
  const double limit = run.options.seconds > 0 ? run.options.seconds : kLongestSong;
  StartPlayback(0xFF, 0x24, 1);
  vpc::Nanos start = machine.Now();
  auto played = [&] { return static_cast<double>(machine.Now() - start) / 1e9; };
  int step = 0;
  while (!SongDone(loops) && played() < limit) {
    double left = limit - played();
    uint16_t wait = left < 0.02 ? static_cast<uint16_t>(std::ceil(left * 1e6)) : 20000;
    BiosWait(0, wait > 0 ? wait : 1);
    if (progress.Active() && ++step % 25 == 0) {
      if (run.options.seconds > 0) progress.ShowBar(played(), limit, "rendering");
      else progress.ShowBar(GetCurrentOrder() + 1 + GetLoopCount() * GetSongLength(),
                            static_cast<double>(GetSongLength()) * loops, "rendering");
    }
  }
  progress.Clear();
  FreeModule();
}

void PlayProgram(Run& run, vpc::Machine& machine, SDL_AudioDeviceID audio, bool& audioFlowing) {
  if (!Load(run)) return;
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  LiveDisplay display(terminal);
  RawKeys keys;
  const int loops = run.options.loops > 0 ? run.options.loops : (run.options.seconds > 0 ? 255 : 1);
  const double limit = run.options.seconds > 0 ? run.options.seconds : 1e9;
  const std::string name = SongName();
  StartPlayback(0xFF, 0x24, 1);
  using Clock = std::chrono::steady_clock;
  Clock::time_point wallStart = Clock::now();
  vpc::Nanos virtualStart = machine.Now();
  vpc::Nanos start = machine.Now();
  bool paused = false;
  int step = 0;
  bool quit = false;
  while (!quit && !SongDone(loops) && static_cast<double>(machine.Now() - start) / 1e9 < limit) {
    BiosWait(0, 10000);
    // Pace: by the sound device while sound flows, else by the wall clock.
    if (audioFlowing) {
      while (SDL_GetQueuedAudioSize(audio) > vpc::Gus::kOutputRate / 8 * 4) SDL_Delay(2);
      wallStart = Clock::now();
      virtualStart = machine.Now();
    } else {
      auto target = wallStart + std::chrono::nanoseconds(machine.Now() - virtualStart);
      if (target > Clock::now()) std::this_thread::sleep_until(target);
    }
    for (int key = keys.Poll(); key >= 0; key = keys.Poll()) {
      switch (key) {
        case ' ': paused = TogglePause() != 0; break;
        case '+': case '=': SetMasterVolume(static_cast<uint16_t>(GetMasterVolume() + 4)); break;
        case '-': case '_': {
          uint16_t v = GetMasterVolume();
          SetMasterVolume(static_cast<uint16_t>(v > 4 ? v - 4 : 0));
          break;
        }
        case '<': case ',': {
          uint16_t order = GetCurrentOrder();
          JumpToOrder(static_cast<uint16_t>(order > 0 ? order - 1 : 0));
          break;
        }
        case '>': case '.': JumpToOrder(static_cast<uint16_t>(GetCurrentOrder() + 1)); break;
        case 'q': case 'Q': quit = true; break;
        default:
          if (key >= '0' && key <= '9') {
            uint16_t ch = static_cast<uint16_t>(key == '0' ? 9 : key - '1');
            SetChannelMute(ch, IsChannelMuted(ch) ? 0 : 1);
          }
          break;
      }
    }
    if (++step % 5 == 0) display.Draw(name, paused);
  }
  display.Draw(name, paused);
  FreeModule();
}

}  // namespace

int HalvexPlayMain(const std::vector<std::string>& args) {
  Run run;
  std::string error;
  if (!ParsePlayOptions(args, run.options, error)) {
    std::cerr << "halvex-play: " << error << "\n";
    return 2;
  }
  if (run.options.help) {
    std::cout << PlayUsage();
    return 0;
  }
  std::filesystem::path path(run.options.file);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    std::cerr << "halvex-play: " << run.options.file << ": " << LoadMessage(kLoadCannotOpen) << "\n";
    return 1;
  }
  vpc::MachineConfig config;
  config.dosDirectory = path.has_parent_path() ? path.parent_path().string() : ".";
  config.lowPass = run.options.lowPass;
  run.dosName = path.filename().string();

  WavRecorder wav;
  if (run.options.mode == Mode::Render && !wav.Open(run.options.out, error)) {
    std::cerr << "halvex-play: " << error << "\n";
    return 1;
  }
  vpc::Machine machine(config);
  if (run.options.mode == Mode::Render)
    machine.gus()->SetAudioSink([&wav](const int16_t* s, size_t n) { wav.Write(s, n); });

  SDL_AudioDeviceID audio = 0;
  bool audioFlowing = false;
  if (run.options.mode == Mode::Play) {
    if (SDL_Init(SDL_INIT_AUDIO) == 0) {
      SDL_AudioSpec want{}, have{};
      want.freq = vpc::Gus::kOutputRate;
      want.format = AUDIO_S16SYS;
      want.channels = 2;
      want.samples = 1024;
      audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (audio == 0) {
      std::cerr << "halvex-play: no audio device (" << SDL_GetError() << "); playing silent\n";
    } else {
      machine.gus()->SetAudioSink([&](const int16_t* s, size_t n) {
        SDL_QueueAudio(audio, s, static_cast<Uint32>(n * 4));
        if (!audioFlowing && SDL_GetQueuedAudioSize(audio) >= vpc::Gus::kOutputRate / 16 * 4) {
          audioFlowing = true;
          SDL_PauseAudioDevice(audio, 0);
        }
      });
    }
  }

  machine.Run([&] {
    switch (run.options.mode) {
      case Mode::Info: InfoProgram(run); break;
      case Mode::Rows: RowsProgram(run); break;
      case Mode::Render: RenderProgram(run, machine); break;
      case Mode::Play: PlayProgram(run, machine, audio, audioFlowing); break;
    }
  });
  if (run.options.mode == Mode::Render) wav.Close();
  if (audio != 0) {
    // Let the queued sound play out.
    while (run.exitCode == 0 && SDL_GetQueuedAudioSize(audio) > 0) SDL_Delay(10);
    SDL_CloseAudioDevice(audio);
  }
  if (run.options.mode == Mode::Play) SDL_Quit();
  return run.exitCode;
}

}  // namespace hx

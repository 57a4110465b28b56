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

#include "host/audio_output.h"
#include "host/host.h"
#include "host/live_display.h"
#include "host/play_options.h"
#include "host/row_watcher.h"
#include "host/terminal.h"
#include "player/player.h"

namespace hx {

namespace {

// The texts are worded to follow "file: ", which is how Fail and HalvexPlayMain print them. A
// result without a case of its own gets the general wording, so a new load result still gives a
// readable message.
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

// Copies at most 28 bytes and stops earlier at a zero, so a name that fills the field needs no
// terminator. A byte outside 32 to 126 becomes a dot, which keeps control codes in a module from
// reaching the terminal. Trailing spaces go last, so a name of spaces alone comes back empty.
std::string SongName() {
  const uint8_t* p = FarToHost(GetSongName());
  std::string name;
  for (int i = 0; i < 28 && p[i] != 0; ++i) name.push_back(static_cast<char>(p[i] >= 32 && p[i] < 127 ? p[i] : '.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Card set-up and load, as a DOS program would do it. 0: loaded.
struct LoadOutcome {
  bool card = true;
  uint8_t result = kLoadOk;
};

// The name may be at most 255 bytes long, which Load checks beforehand: its length goes into one
// byte and the characters after it, filling the 256-byte buffer exactly at the limit. "a.mod" is
// passed as 5, 'a', '.', 'm', 'o', 'd'.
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

// ---------------------------------------------------------------- modes

struct Run {
  PlayOptions options;
  // The file's name without its directory; the directory is given to the machine as its DOS
  // directory.
  std::string dosName;
  int exitCode = 0;
};

// Only reports and records the failure. The caller has to return by itself, and the exit code
// reaches the shell once the machine has stopped.
void Fail(Run& run, const std::string& message) {
  std::cerr << "halvex-play: " << run.options.file << ": " << message << "\n";
  run.exitCode = 1;
}

// On false the message is already out and the callers just return. A failed load is freed here, so
// they call FreeModule only after a load that worked; without a card LoadModule was never called
// and there is nothing to free.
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

// The counts come straight from the loaded module, but the duration has to be found by playing:
// the song runs in virtual time until the watcher reports its end. Silence or too long a run
// leaves the duration unknown.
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

// One line for each row: the time in seconds, the order and the row. The first step of another
// kind ends the list, whether the song ended, fell silent or ran too long.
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

// Writes no sound itself. It only lets virtual time pass, and meanwhile the card hands its samples
// to the sink that HalvexPlayMain has connected to the WAV file.
void RenderProgram(Run& run, vpc::Machine& machine) {
  if (!Load(run)) return;
  ProgressLine progress(isatty(STDERR_FILENO) != 0);
  // A loop count from the user wins. With only a time given, 255 passes leave the time limit to
  // end the song: 90 seconds and no loops gives 255 passes and a limit of 90. With neither, one
  // pass is played, capped at kLongestSong.
  const int loops = run.options.loops > 0 ? run.options.loops : (run.options.seconds > 0 ? 255 : 1);
  const double limit = run.options.seconds > 0 ? run.options.seconds : kLongestSong;
  StartPlayback(0xFF, 0x24, 1);
  vpc::Nanos start = machine.Now();
  auto played = [&] { return static_cast<double>(machine.Now() - start) / 1e9; };
  int step = 0;
  while (!SongDone(loops) && played() < limit) {
    double left = limit - played();
    // Waits are in microseconds, 20000 at a time, and the last is cut to what is left: 0.005
    // seconds gives 5000. Testing against 0.02 before the cast keeps the value within 16 bits.
    uint16_t wait = left < 0.02 ? static_cast<uint16_t>(std::ceil(left * 1e6)) : 20000;
    // A wait of at least 1 makes time advance in each turn, so the loop cannot stand still just
    // short of the limit.
    BiosWait(0, wait > 0 ? wait : 1);
    // Every 25th full wait is half a second of song. Without a time limit the bar counts orders
    // over all passes: order 9 of 40 in the second of two passes shows 10 + 40 = 50 of 80.
    if (progress.Active() && ++step % 25 == 0) {
      if (run.options.seconds > 0) progress.ShowBar(played(), limit, "rendering");
      else progress.ShowBar(GetCurrentOrder() + 1 + GetLoopCount() * GetSongLength(),
                            static_cast<double>(GetSongLength()) * loops, "rendering");
    }
  }
  progress.Clear();
  FreeModule();
}

// Each turn lets the machine run 10 ms ahead, holds it back to real time, then handles the keys.
// The display is drawn every fifth turn, about every 50 ms.
void PlayProgram(Run& run, vpc::Machine& machine, const AudioOutput& audio) {
  if (!Load(run)) return;
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  LiveDisplay display(terminal);
  RawKeys keys;
  const int loops = run.options.loops > 0 ? run.options.loops : (run.options.seconds > 0 ? 255 : 1);
  // Without a time given, 1e9 seconds is over thirty years, so the loop count or the user ends the
  // song.
  const double limit = run.options.seconds > 0 ? run.options.seconds : 1e9;
  const std::string name = SongName();
  StartPlayback(0xFF, 0x24, 1);
  using Clock = std::chrono::steady_clock;
  // The wall clock and the virtual clock at one common moment; the pacing without sound compares
  // how far each has moved since.
  Clock::time_point wallStart = Clock::now();
  vpc::Nanos virtualStart = machine.Now();
  vpc::Nanos start = machine.Now();
  bool paused = false;
  int step = 0;
  bool quit = false;
  while (!quit && !SongDone(loops) && static_cast<double>(machine.Now() - start) / 1e9 < limit) {
    BiosWait(0, 10000);
    // Pace: by the sound device while sound flows, else by the wall clock.
    if (audio.Flowing()) {
      audio.Pace();
      // Both origins move along while the device sets the pace. If the sound stops, the wall clock
      // takes over from this moment and not from the song's start, which would bring a long sleep
      // or a rush to catch up.
      wallStart = Clock::now();
      virtualStart = machine.Now();
    } else {
      // If the machine has moved 30 ms since the common moment and the wall clock 22, this sleeps
      // 8 ms. When the machine is behind, it does not sleep, and the next turns catch up.
      auto target = wallStart + std::chrono::nanoseconds(machine.Now() - virtualStart);
      if (target > Clock::now()) std::this_thread::sleep_until(target);
    }
    // Takes all keys waiting, so that held keys do not pile up from turn to turn; a negative value
    // means there are none left.
    for (int key = keys.Poll(); key >= 0; key = keys.Poll()) {
      switch (key) {
        case ' ': paused = TogglePause() != 0; break;
        case '+': case '=': SetMasterVolume(static_cast<uint16_t>(GetMasterVolume() + 4)); break;
        case '-': case '_': {
          uint16_t v = GetMasterVolume();
          // The volume is unsigned: at 3, taking off 4 would wrap round to a huge value, so it
          // stops at 0. The order below is held at 0 for the same reason.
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
            // Keys 1 to 9 switch channels 0 to 8, and 0 switches channel 9, following the row of
            // keys on the keyboard.
            uint16_t ch = static_cast<uint16_t>(key == '0' ? 9 : key - '1');
            SetChannelMute(ch, IsChannelMuted(ch) ? 0 : 1);
          }
          break;
      }
    }
    if (++step % 5 == 0) display.Draw(name, paused);
  }
  // The loop may end between two draws; this one leaves the final state on the screen.
  display.Draw(name, paused);
  FreeModule();
}

}  // namespace

// Returns 2 for bad options, 1 for a file, output or load that failed, and 0 otherwise. The song
// file and the WAV output are checked before the machine is built.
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
  // For "songs/a.mod" the machine's directory is "songs" and the DOS name "a.mod"; a bare name has
  // no parent path and uses the current directory.
  config.dosDirectory = path.has_parent_path() ? path.parent_path().string() : ".";
  config.lowPass = run.options.lowPass;
  run.dosName = path.filename().string();

  // Declared before the machine so that it outlives it: the sink set below keeps a reference to
  // this recorder.
  WavRecorder wav;
  if (run.options.mode == Mode::Render && !wav.Open(run.options.out, error)) {
    std::cerr << "halvex-play: " << error << "\n";
    return 1;
  }
  vpc::Machine machine(config);
  if (run.options.mode == Mode::Render)
    machine.gus()->SetAudioSink([&wav](const int16_t* s, size_t n) { wav.Write(s, n); });

  // Sound waits in the device's queue for up to an eighth of a second.
  AudioOutput audio(vpc::Gus::kOutputRate / 8 * AudioOutput::kFrameBytes, 2);
  if (run.options.mode == Mode::Play) {
    if (!audio.Open(error))
      std::cerr << "halvex-play: no audio device (" << error << "); playing silent\n";
    else
      machine.gus()->SetAudioSink(audio.Sink());
  }

  machine.Run([&] {
    switch (run.options.mode) {
      case Mode::Info: InfoProgram(run); break;
      case Mode::Rows: RowsProgram(run); break;
      case Mode::Render: RenderProgram(run, machine); break;
      case Mode::Play: PlayProgram(run, machine, audio); break;
    }
  });
  if (run.options.mode == Mode::Render) wav.Close();
  if (audio.IsOpen()) {
    // Let the queued sound play out.
    if (run.exitCode == 0) audio.Drain();
    audio.Close();
  }
  // Comes after the device is closed, since SDL_Quit shuts down all of SDL at once.
  if (run.options.mode == Mode::Play) SDL_Quit();
  return run.exitCode;
}

}  // namespace hx

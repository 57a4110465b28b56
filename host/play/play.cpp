// halvex-play: plays modules through the virtual PC's card and the player,
// in real time with a live display, or renders them, or describes one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/common/audio_output.h"
#include "host/common/sdl_audio.h"
#include "host/common/sound_file.h"
#include "host/common/stop_signals.h"
#include "host/common/terminal.h"
#include "host/play/describe.h"
#include "host/play/inputs.h"
#include "host/play/live_display.h"
#include "host/play/play.h"
#include "host/play/play_options.h"
#include "libhalvex/module_setup.h"
#include "libhalvex/row_watcher.h"
#include "machine/machine.h"
#include "player/player.h"

namespace hx {

namespace {

const char* LoadMessage(uint8_t result) {
  switch (result) {
    case kLoadCannotOpen: return "cannot open";
    case kLoadOutOfMemory: return "not enough memory";
    case kLoadUnknownFormat: return "not a module of a known format";
    case kLoadReadFailed: return "file too short";
    case kLoadDamagedSample: return "a compressed sample is damaged";
    case kLoadInContainer: return "an IT module inside a container of another kind; extract the module first";
    default: return "cannot be loaded";
  }
}

const char* FormatName(uint8_t code) {
  switch (code) {
    case 1: return "MOD";
    case 2: return "S3M";
    case 3: return "XM";
    case 4: return "IT";
    default: return "unknown";
  }
}

// ---------------------------------------------------------------- modes

// Where "-" (standard input) was kept, while the program runs.
std::string standardInputPath;

// The file an input names: "-" is the copy of standard input.
std::string PathOf(const std::string& input) { return input == "-" ? standardInputPath : input; }

// The format codes, MOD (1) to IT.
constexpr uint8_t kHighestFormat = 4;


struct Run {
  PlayOptions options;
  std::string file;     // as the user gave it
  std::string dosName;  // its name in the DOS folder
  int exitCode = 0;
  int subsongs = 1;  // the song's, once it is loaded
};

// ---------------------------------------------------------------- output level

// The card's line output at the song's level and the user's gain, softly
// limited short of full scale.
void SetSongLevel(vpc::Machine& machine, const PlayOptions& o) {
  SetSongOutputLevel(machine, o.gainDb);
}

// Files whose reductions to fit the card this run has told of.
std::vector<std::string> g_fitTold;

// How the song's samples were fitted to the card.
struct CardFit {
  uint32_t needed = 0;
  uint32_t available = 0;
  int to8Bit = 0;   // 16-bit samples stored as 8-bit
  int halved = 0;   // samples stored at half their rate or less
};

CardFit FitOfSong() {
  CardFit f;
  f.needed = GetCardMemoryNeeded();
  f.available = GetCardMemorySize();
  for (uint16_t i = 0; i < GetInstrumentCount(); ++i) {
    for (uint16_t s = 0; s < GetSampleCount(i); ++s) {
      const uint32_t r = GetSampleReduction(i, s);
      if (r & 0x80) ++f.to8Bit;
      if (r & 0x0F) ++f.halved;
    }
  }
  return f;
}

std::string Samples(int n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); }

// "1 sample stored as 8-bit, 3 samples at half their rate or less".
std::string ReductionText(const CardFit& f) {
  std::string text;
  if (f.to8Bit > 0) text = Samples(f.to8Bit) + " stored as 8-bit";
  if (f.halved > 0) text += (text.empty() ? "" : ", ") + Samples(f.halved) + " at half their rate or less";
  return text.empty() ? "nothing reduced" : text;
}

std::string CardName() { return GetCardModel() == 1 ? "the later card's" : "the first card's"; }

void Fail(Run& run, const std::string& message) {
  std::cerr << "halvex-play: " << run.file << ": " << message << "\n";
  run.exitCode = 1;
}

bool Load(Run& run) {
  if (run.dosName.empty() || run.dosName.size() > 255) {
    Fail(run, LoadMessage(kLoadCannotOpen));
    return false;
  }
  LoadOutcome load = SetUpAndLoad(run.dosName, run.options.exact, LaterCard(run.options));
  if (!load.card) {
    Fail(run, "no sound card in the PC");
    return false;
  }
  if (load.result == kLoadUnknownFormat) {
    // What it is, when we know the kind, and what the player reads.
    std::string read;
    for (uint8_t code = kFormatMod; code <= kHighestFormat; ++code)
      if (IsFormatRead(code)) read += (read.empty() ? "" : ", ") + std::string(FormatName(code));
    const std::string kind = KnownUnreadFormat(PathOf(run.file));
    Fail(run, (kind.empty() ? std::string("not a module of a format the player reads")
                            : kind + ", a format the player does not read") +
                  " (it reads " + read + ")");
    FreeModule();
    return false;
  }
  if (load.result != kLoadOk) {
    Fail(run, LoadMessage(load.result));
    FreeModule();
    return false;
  }
  // A module that loads but holds nothing to play.
  const char* empty = nullptr;
  if (IsFormatRead(GetFormat()) == 0) {
    empty = "modules of this format are recognised but not played";
  } else if (GetSongLength() == 0) {
    empty = "no song to play: the order list holds no pattern";
  } else if (GetPatternCount() == 0) {
    empty = "no song to play: the module holds no pattern";
  } else if (GetChannelCount() == 0) {
    empty = "no song to play: no channel is enabled";
  }
  if (empty != nullptr) {
    Fail(run, std::string(FormatName(GetFormat())) + " module, " + empty);
    FreeModule();
    return false;
  }
  // Samples stored smaller to fit the card: said once for each file.
  const CardFit fit = FitOfSong();
  if ((fit.to8Bit > 0 || fit.halved > 0) &&
      std::find(g_fitTold.begin(), g_fitTold.end(), run.file) == g_fitTold.end()) {
    g_fitTold.push_back(run.file);
    std::cerr << "halvex-play: " << run.file << ": the samples need " << fit.needed << " bytes of " << CardName() << " "
              << fit.available << ": " << ReductionText(fit) << "\n";
  }
  return true;
}

// Starts the subsong the options ask for (the first when none); false, with
// the reason said, when the song has no such subsong.
bool HasSubsong(Run& run) {
  const int wanted = run.options.subsong > 0 ? run.options.subsong : 1;
  run.subsongs = GetSubsongCount();
  if (wanted <= run.subsongs) return true;
  Fail(run, "no subsong " + std::to_string(wanted) + ": the song has " + std::to_string(run.subsongs) +
                (run.subsongs == 1 ? " subsong" : " subsongs"));
  FreeModule();
  return false;
}

bool Start(Run& run) {
  if (!HasSubsong(run)) return false;
  StartSong(static_cast<uint16_t>((run.options.subsong > 0 ? run.options.subsong : 1) - 1));
  return true;
}

// What a song with no notes or without an end plays, on the standard error.
void SayNoNotes(const Run& run, const char* what) {
  std::cerr << "halvex-play: " << run.file << ": the song has no notes; " << what << "\n";
}
void SayTooLong(const Run& run, const char* what) {
  std::cerr << "halvex-play: " << run.file << ": the song does not end within an hour; " << what << "\n";
}

// The song's message, a line each: its own (IT), with `own` set; else the
// names of its instruments and samples, where MOD, S3M and XM songs write
// their credits (a sample's name only where it adds to its instrument's).
// Blanks at the ends of lines and empty lines at the end are left out.
std::vector<std::string> SongMessage(bool& own) {
  std::vector<std::string> lines;
  std::vector<char> text(kSongMessageMax + 1);
  own = GetSongMessage(text.data(), static_cast<uint16_t>(text.size())) != 0;
  auto add = [&](std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    lines.push_back(line);
  };
  if (own) {
    std::string line;
    for (const char* c = text.data();; ++c) {
      if (*c == '\r' || *c == '\n' || *c == 0) {
        add(line);
        line.clear();
        if (*c == 0) break;
        if (*c == '\r' && c[1] == '\n') ++c;
      } else {
        line += *c;
      }
    }
  } else {
    for (uint16_t i = 0; i < GetInstrumentCount(); ++i) {
      const std::string name = NameAt(GetInstrument(i), 28);
      add(name);
      for (uint16_t n = 0; n < GetSampleCount(i); ++n) {
        const std::string sample = NameAt(GetSampleHeader(i, n), 22);
        if (!sample.empty() && sample != name && GetFormat() == kFormatXm) add(sample);
      }
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// ---------------------------------------------------------------- inputs

// Why a file cannot be a module, in the system's words; empty when it can
// be tried.
std::string InputProblem(const std::string& input) {
  if (input == "-" && standardInputPath.empty()) return "cannot open -: standard input was not read";
  const std::string file = PathOf(input);
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return std::string("cannot open ") + file + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::string("cannot open ") + file + ": " + std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::string("cannot open ") + file + ": not a regular file";
  if (static_cast<uint64_t>(st.st_size) > vpc::Dos::kLargestFile)
    return file + ": too large for DOS (at most 4 GiB - 1 bytes)";
  if (access(file.c_str(), R_OK) != 0) return std::string("cannot open ") + file + ": " + std::strerror(errno);
  return "";
}

vpc::MachineConfig ConfigFor(const std::string& input, const PlayOptions& o, std::string& dosName) {
  std::filesystem::path path(PathOf(input));
  vpc::MachineConfig config;
  config.dosDirectory = path.has_parent_path() ? path.parent_path().string() : ".";
  config.lowPass = o.lowPass;
  config.gusModel = LaterCard(o) ? vpc::CardModel::Later : vpc::CardModel::First;
  dosName = path.filename().string();
  return config;
}

int LoopTarget(const PlayOptions& o) {
  if (o.loops == kLoopsForever) return 256;
  return o.loops > 0 ? o.loops : (o.seconds > 0 ? 255 : 1);
}

// The song's length when played as asked, by running it without sound on a
// machine of its own; below 0 when it does not end.
double PlayLength(const std::string& file, const PlayOptions& o) {
  if (o.loops == kLoopsForever) return o.seconds > 0 ? o.seconds : -1;
  std::string dosName;
  vpc::MachineConfig config = ConfigFor(file, o, dosName);
  vpc::Machine machine(config);
  double length = -1;
  machine.Run([&] {
    if (DetectCard() != 0) return;
    Run run;
    run.file = file;
    run.dosName = dosName;
    LoadOutcome load = SetUpAndLoad(dosName, o.exact, LaterCard(o));
    if (!load.card || load.result != kLoadOk) {
      FreeModule();
      return;
    }
    if (!StartSong(static_cast<uint16_t>((o.subsong > 0 ? o.subsong : 1) - 1))) {
      FreeModule();
      return;
    }
    const int loops = LoopTarget(o);
    if (loops == 1) {
      length = SecondsToFirstWrap();
    } else {
      SongEnd end(loops);
      const double limit = o.seconds > 0 ? o.start + o.seconds : kLongestSong * loops;
      bool reached = false;
      while (!(reached = end.Reached()) && PlayedSeconds() < limit) BiosWait(0, end.Pending() ? 400 : 20000);
      if (reached || PlayedSeconds() < limit) length = PlayedSeconds();
    }
    FreeModule();
  });
  if (o.seconds > 0) length = length < 0 ? o.seconds : std::min(o.seconds, std::max(0.0, length - o.start));
  else if (length >= 0) length = std::max(0.0, length - o.start);
  return length;
}

// When each order first starts in the song's first pass (below 0: never),
// by running it without sound on a machine of its own: where the order keys
// take the song, so that its time and progress stay true.
std::vector<double> OrderTimes(const std::string& file, const PlayOptions& o) {
  std::vector<double> times;
  std::string dosName;
  vpc::Machine machine(ConfigFor(file, o, dosName));
  machine.Run([&] {
    if (DetectCard() != 0) return;
    LoadOutcome load = SetUpAndLoad(dosName, o.exact);
    if (load.card && load.result == kLoadOk && StartSong(static_cast<uint16_t>((o.subsong > 0 ? o.subsong : 1) - 1))) {
      times.assign(GetSongLength(), -1.0);
      RowWatcher watch;
      for (RowWatcher::Step step = watch.Next(); step.kind == RowWatcher::kRow; step = watch.Next())
        if (step.order >= 0 && static_cast<size_t>(step.order) < times.size() && times[step.order] < 0)
          times[step.order] = step.seconds;
    }
    FreeModule();
  });
  return times;
}

// The order the files play in: as given, or shuffled.
std::vector<std::string> PlayOrder(const PlayOptions& o) {
  std::vector<std::string> files = o.files;
  if (o.shuffle) {
    std::random_device seed;
    std::mt19937 random(seed());
    std::shuffle(files.begin(), files.end(), random);
  }
  return files;
}

// ---------------------------------------------------------------- render

// Cuts the card's output to what the options ask for: it skips the first
// frames up to --start and passes at most the frames of --seconds.
struct FrameWindow {
  uint64_t skip = 0;
  uint64_t limit = 0;  // 0: no limit
  uint64_t passed = 0;
  // Of the next `frames`: how many are passed over first, how many kept.
  void Take(size_t frames, size_t& skipped, size_t& kept) {
    skipped = static_cast<size_t>(std::min<uint64_t>(skip, frames));
    skip -= skipped;
    kept = frames - skipped;
    if (limit > 0) kept = static_cast<size_t>(std::min<uint64_t>(kept, limit - passed));
    passed += kept;
  }
  bool Full() const { return limit > 0 && passed >= limit; }
};

std::string RenderStatus(const std::string& file, double part, double played, double wall) {
  char buf[256];
  const double speed = wall > 0 ? played / wall : 0;
  std::string left = part > 0.01 && wall > 0 ? FormatTime(wall * (1 - part) / part) + " left" : "";
  std::snprintf(buf, sizeof buf, " rendering %s  %3.0f%%  %.0fx  %s", std::filesystem::path(file).filename().c_str(),
                part * 100, speed, left.c_str());
  return buf;
}

// One song's sound from the start of its playback into the output: the
// frames up to --start passed over, at most those of --seconds kept, a song
// that does not end cut after an hour.
void RenderSong(Run& run, halvex_module* m, WavRecorder& wav, ProgressLine& progress, size_t index, size_t files) {
  const PlayOptions& o = run.options;
  constexpr int kRate = 44100;
  if (halvex_used_channels(m) == 0) {
    progress.Clear();
    SayNoNotes(run, "its length is rendered as silence");
  }
  FrameWindow window;
  window.skip = static_cast<uint64_t>(std::llround(o.start * kRate));
  window.limit = static_cast<uint64_t>(std::llround(o.seconds * kRate));
  const uint64_t cap = static_cast<uint64_t>(kLongestSong * (o.seconds > 0 ? 255 : 1) * kRate);
  const int loops = std::max(1, LoopTarget(o));
  using Clock = std::chrono::steady_clock;
  const Clock::time_point wallStart = Clock::now();
  constexpr size_t kChunk = 4096;
  std::vector<int16_t> buffer(2 * kChunk);
  uint64_t played = 0;
  bool ended = false;
  for (int step = 1; !window.Full() && played < cap && !StopSignals::Requested() && !wav.Failed(); ++step) {
    const long n = halvex_read_s16(m, kRate, 2, buffer.data(), static_cast<size_t>(std::min<uint64_t>(kChunk, cap - played)));
    if (n <= 0) {
      ended = true;
      break;
    }
    played += static_cast<uint64_t>(n);
    size_t skipped, kept;
    window.Take(static_cast<size_t>(n), skipped, kept);
    if (kept > 0) wav.Write(buffer.data() + 2 * skipped, kept);
    if (progress.Active() && step % 25 == 0) {
      double part;
      if (o.seconds > 0) {
        part = static_cast<double>(window.passed) / static_cast<double>(window.limit);
      } else {
        halvex_position place;
        halvex_get_position(m, &place);
        const int orders = halvex_order_count(m);
        part = (place.order + 1 + place.loops * orders) / (static_cast<double>(orders) * loops);
      }
      part = std::clamp(part, 0.0, 1.0);
      const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
      std::string status = RenderStatus(run.file, part, static_cast<double>(played) / kRate, wall);
      if (files > 1) status += "  (" + std::to_string(index + 1) + "/" + std::to_string(files) + ")";
      progress.ShowText(status);
    }
  }
  if (!ended && !window.Full() && played >= cap && o.seconds <= 0) {
    progress.Clear();
    SayTooLong(run, "its first hour is rendered");
  }
}

int RenderAll(const PlayOptions& o) {
  const std::string& out = o.out;
  const std::vector<std::string> files = PlayOrder(o);
  std::error_code ec;
  if (out == "-" && isatty(STDOUT_FILENO)) {
    std::cerr << "halvex-play: will not write sound to a terminal (redirect the standard output)\n";
    return 1;
  }
  if (out != "-") {
    // Never write over one of the songs, whatever --force says.
    for (const std::string& f : files)
      if (std::filesystem::equivalent(out, PathOf(f), ec)) {
        std::cerr << "halvex-play: " << out << " is the module to render, not the output (see halvex-play --help)\n";
        return 1;
      }
    if (std::filesystem::is_directory(out, ec)) {
      std::cerr << "halvex-play: cannot write " << out << ": " << std::strerror(EISDIR) << "\n";
      return 1;
    }
    // A device or FIFO is written into as it is; a file (or a link that
    // leads to one) is replaced only when asked.
    const OutputKind kind = OutputKindOf(out);
    if (kind == OutputKind::Unsupported) {
      std::cerr << "halvex-play: cannot write " << out << ": not a regular file, a device or a FIFO\n";
      return 1;
    }
    if (kind != OutputKind::Stream && std::filesystem::exists(std::filesystem::symlink_status(out, ec)) && !o.force) {
      std::cerr << "halvex-play: " << out << " exists; --force overwrites it\n";
      return 1;
    }
  }
  StopSignals signals;
  SoundFileOptions sound;
  SoundFormatNamed(o.format, sound.format);
  sound.rate = o.rate;
  {
    const double perSong = o.seconds > 0 ? o.seconds : kLongestSong * LoopTarget(o);
    const double bytes = perSong * o.rate * 4.0 * static_cast<double>(files.size()) + 4096;
    sound.mayBeHuge = bytes > 4294967295.0;
  }
  WavRecorder wav;
  bool opened = false, failed = false, writeFailed = false;
  ProgressLine progress(isatty(STDERR_FILENO) != 0 && !o.quiet);
  for (size_t index = 0; index < files.size() && !StopSignals::Requested() && !writeFailed; ++index) {
    Run run;
    run.options = o;
    run.file = files[index];
    std::string problem = InputProblem(run.file);
    if (!problem.empty()) {
      std::cerr << "halvex-play: " << problem << "\n";
      failed = true;
      continue;
    }
    // Samples stored smaller to fit the card: said once for each file.
    std::ostringstream said;
    const bool tell = std::find(g_fitTold.begin(), g_fitTold.end(), run.file) == g_fitTold.end();
    ModulePtr m = OpenModule(o, run.file, PathOf(run.file), said, tell);
    if (tell) g_fitTold.push_back(run.file);
    progress.Clear();
    std::cerr << said.str();
    if (!m) {
      failed = true;
      continue;
    }
    // The song is good: only now is the output made.
    if (!opened) {
      std::string error;
      if (!wav.Open(out, sound, error)) {
        std::cerr << "halvex-play: cannot write " << error << "\n";
        writeFailed = true;
        break;
      }
      opened = true;
    }
    RenderSong(run, m.get(), wav, progress, index, files.size());
    if (wav.Failed()) writeFailed = true;
  }
  progress.Clear();
  if (StopSignals::Requested()) {
    wav.Abandon();
    return StopSignals::ExitCode();
  }
  if (!opened) return 1;  // nothing could be rendered; nothing was written
  std::string error;
  if (writeFailed || !wav.Finish(error)) {
    if (error.empty()) error = out + ": " + wav.Error();
    wav.Abandon();
    std::cerr << "halvex-play: cannot write " << error << "\n";
    return 1;
  }
  return failed ? 1 : 0;
}

// ---------------------------------------------------------------- play

// Ctrl-Z (SIGTSTP) while playing on a terminal: the handler only notes it;
// the play loop gives the terminal back, stops the sound and then stops the
// program, and brings display, keys and sound back when it continues. A
// SIGCONT without a stop asked for (the program stopped from outside) brings
// them back as well.
class SuspendWatch {
 public:
  explicit SuspendWatch(bool active) : active_(active) {
    if (!active_) return;
    struct sigaction sa {};
    sa.sa_handler = [](int sig) {
      if (sig == SIGTSTP) stopAsked = 1;
      else continued = 1;
    };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, &oldStop_);
    sigaction(SIGCONT, &sa, &oldContinue_);
  }
  ~SuspendWatch() {
    if (!active_) return;
    sigaction(SIGTSTP, &oldStop_, nullptr);
    sigaction(SIGCONT, &oldContinue_, nullptr);
  }
  SuspendWatch(const SuspendWatch&) = delete;
  SuspendWatch& operator=(const SuspendWatch&) = delete;
  static bool TakeStop() { return Take(stopAsked); }
  static bool TakeContinue() { return Take(continued); }

 private:
  static bool Take(volatile std::sig_atomic_t& flag) {
    if (!flag) return false;
    flag = 0;
    return true;
  }
  static inline volatile std::sig_atomic_t stopAsked = 0;
  static inline volatile std::sig_atomic_t continued = 0;
  bool active_;
  struct sigaction oldStop_ {};
  struct sigaction oldContinue_ {};
};

enum class Outcome { Ended, Next, Previous, NextSubsong, PreviousSubsong, Quit, Failed, Stopped };

// The listener's choices that outlive one song.
struct Controls {
  std::array<bool, kMaxChannels> muted{};
  int solo = -1;
  int cursor = 0;
  int masterVolume = -1;  // -1: the player's own
};

void ApplyMutes(const Controls& c) {
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    const bool off = c.solo >= 0 ? ch != c.solo : c.muted[static_cast<size_t>(ch)];
    SetChannelMute(static_cast<uint16_t>(ch), off ? 1 : 0);
  }
}

Outcome PlayOne(Run& run, vpc::Machine& machine, AudioOutput& audio, LiveDisplay& display, RawKeys& keys,
                Controls& controls, bool& silent, const std::string& fileLine, double total,
                const std::vector<double>& orderTimes) {
  if (!Load(run)) return Outcome::Failed;
  SetSongLevel(machine, run.options);
  if (!Start(run)) return Outcome::Failed;
  const PlayOptions& o = run.options;
  SongEnd end(LoopTarget(o));
  if (controls.masterVolume >= 0) SetMasterVolume(static_cast<uint16_t>(controls.masterVolume));
  controls.cursor = std::min<int>(controls.cursor, std::max(1, static_cast<int>(GetUsedChannels())) - 1);
  ApplyMutes(controls);
  if (o.start > 0) SeekSong(o.start, false, silent);
  const double limit = o.seconds > 0 ? o.start + o.seconds : 1e12;
  using Clock = std::chrono::steady_clock;
  Clock::time_point wallStart = Clock::now();
  vpc::Nanos virtualStart = machine.Now();
  bool paused = false;
  int step = 0;
  Outcome outcome = Outcome::Ended;
  DisplaySnapshot shown;
  bool showMessage = false;
  bool ownMessage = false;
  const std::vector<std::string> message = SongMessage(ownMessage);
  auto snapshot = [&] {
    int columns = 80, rows = 24;
    TerminalSize(STDOUT_FILENO, columns, rows);
    DisplaySnapshot s = TakeSnapshot(std::max(4, rows));
    s.fileLine = fileLine;
    s.paused = paused;
    s.total = total;
    s.elapsed = std::max(0.0, s.elapsed - 0.0);
    s.solo = controls.solo;
    s.cursor = controls.cursor;
    s.subsong = (o.subsong > 0 ? o.subsong : 1) - 1;
    s.subsongs = std::max(1, run.subsongs);  // counted once, at the start
    s.mode = ModeText(o);
    s.showMessage = showMessage;
    if (showMessage) s.message = message;
    return s;
  };
  auto seekTo = [&](double target) {
    audio.Clear();
    if (!SeekSong(target, paused, silent)) outcome = Outcome::Next;
    if (controls.masterVolume >= 0) SetMasterVolume(static_cast<uint16_t>(controls.masterVolume));
    ApplyMutes(controls);
    wallStart = Clock::now();
    virtualStart = machine.Now();
  };
  auto seek = [&](double by) { seekTo(PlayedSeconds() + by); };
  // An order the song's first pass reaches is gone to as a seek to its
  // time, so that the time shown and the seeks after it stay true; one it
  // never reaches is jumped to.
  auto toOrder = [&](int order) {
    if (order >= 0 && static_cast<size_t>(order) < orderTimes.size() && orderTimes[order] >= 0) seekTo(orderTimes[order]);
    else JumpToOrder(static_cast<uint16_t>(order));
  };
  bool leave = false;
  while (!leave) {
    // The snapshot first: its queries may let a waiting interrupt in, and
    // a snapshot taken across the song's end is not shown.
    DisplaySnapshot now = snapshot();
    if (end.Reached() || PlayedSeconds() >= limit) break;
    shown = now;
    BiosWait(0, end.Pending() ? 400 : 10000);
    // Pace: by the sound device while sound flows, else by the wall clock.
    if (audio.Flowing()) {
      audio.Pace();
      wallStart = Clock::now();
      virtualStart = machine.Now();
    } else {
      auto target = wallStart + std::chrono::nanoseconds(machine.Now() - virtualStart);
      if (target > Clock::now()) std::this_thread::sleep_until(target);
    }
    if (StopSignals::Requested()) {
      outcome = Outcome::Stopped;
      break;
    }
    if (SuspendWatch::TakeStop()) {
      // The terminal as the shell wants it, no sound left queued; then stop.
      audio.Clear();
      display.Close();
      keys.Suspend();
      SuspendWatch::TakeContinue();
      raise(SIGSTOP);
    }
    if (SuspendWatch::TakeContinue()) {
      keys.Resume();
      display.Draw(snapshot());
      wallStart = Clock::now();
      virtualStart = machine.Now();
    }
    const int used = std::max(1, static_cast<int>(GetUsedChannels()));
    for (int key = keys.Poll(); key >= 0 && !leave; key = keys.Poll()) {
      switch (key) {
        case ' ':
          paused = TogglePause() != 0;
          // What the device still holds is let go: the pause is heard at once.
          if (paused) audio.Clear();
          break;
        case '+':
        case '=':
          SetMasterVolume(static_cast<uint16_t>(GetMasterVolume() + 4));
          controls.masterVolume = GetMasterVolume();
          break;
        case '-':
        case '_': {
          uint16_t v = GetMasterVolume();
          SetMasterVolume(static_cast<uint16_t>(v > 4 ? v - 4 : 0));
          controls.masterVolume = GetMasterVolume();
          break;
        }
        case '<':
        case ',': {
          const int order = GetOrderIndex();
          toOrder(order > 0 ? order - 1 : 0);
          break;
        }
        case '>':
        case '.': toOrder(GetOrderIndex() + 1); break;
        case kKeyRight: seek(10); break;
        case kKeyLeft: seek(-10); break;
        case kKeyUp: seek(60); break;
        case kKeyDown: seek(-60); break;
        case 'n':
        case 'N':
          outcome = Outcome::Next;
          leave = true;
          break;
        case 'p':
        case 'P':
          outcome = Outcome::Previous;
          leave = true;
          break;
        case '}':
          if ((o.subsong > 0 ? o.subsong : 1) < run.subsongs) {
            outcome = Outcome::NextSubsong;
            leave = true;
          }
          break;
        case '{':
          if (o.subsong > 1) {
            outcome = Outcome::PreviousSubsong;
            leave = true;
          }
          break;
        case 'q':
        case 'Q':
          outcome = Outcome::Quit;
          leave = true;
          break;
        case 'i':
        case 'I': showMessage = !showMessage; break;
        case '[': controls.cursor = std::max(0, controls.cursor - 1); break;
        case ']': controls.cursor = std::min(used - 1, controls.cursor + 1); break;
        case 'm':
        case 'M':
          controls.solo = -1;
          controls.muted[static_cast<size_t>(controls.cursor)] = !controls.muted[static_cast<size_t>(controls.cursor)];
          ApplyMutes(controls);
          break;
        case 's':
        case 'S':
          controls.solo = controls.solo == controls.cursor ? -1 : controls.cursor;
          if (controls.solo < 0) controls.muted.fill(false);
          ApplyMutes(controls);
          break;
        case 'u':
        case 'U':
          controls.solo = -1;
          controls.muted.fill(false);
          ApplyMutes(controls);
          break;
        default:
          if (key >= '0' && key <= '9') {
            const int ch = key == '0' ? 9 : key - '1';
            controls.solo = -1;
            controls.muted[static_cast<size_t>(ch)] = !controls.muted[static_cast<size_t>(ch)];
            ApplyMutes(controls);
          }
          break;
      }
    }
    if (outcome == Outcome::Next && !leave) leave = true;  // a seek ran past the end
    if (ResizeWatch::Resized() || ++step % 5 == 0) display.Draw(snapshot());
  }
  // The last place before the song ended, not the wrapped one.
  if (outcome == Outcome::Ended && total >= 0) shown.elapsed = total;
  shown.paused = false;
  display.Draw(shown);
  FreeModule();
  return outcome;
}

int PlayAll(const PlayOptions& o) {
  // The sound library keeps its hands off the signals: they are ours.
  if (const sdl::AudioCalls* sdl = sdl::Audio()) sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  StopSignals signals;
  ResizeWatch resize;
  std::vector<std::string> files = PlayOrder(o);
  // Sound waits in the device's queue for up to an eighth of a second.
  AudioOutput audio(vpc::Gus::kOutputRate / 8 * AudioOutput::kFrameBytes, 2);
  std::string error;
  if (!audio.Open(error) && !o.quiet) std::cerr << "halvex-play: no audio device (" << error << "); playing silent\n";
  LiveDisplay display(isatty(STDOUT_FILENO) != 0 && !o.quiet);
  RawKeys keys;
  SuspendWatch suspend(keys.Active() || display.Active());
  Controls controls;
  bool failed = false;
  int exitCode = 0;
  size_t index = 0;
  size_t failuresInARow = 0;
  int direction = 1;
  bool quit = false;
  int subsong = o.subsong;  // of the file playing; the keys move it
  while (!quit && index < files.size()) {
    Run run;
    run.options = o;
    run.options.subsong = subsong;
    run.file = files[index];
    Outcome outcome;
    std::string problem = InputProblem(run.file);
    if (!problem.empty()) {
      display.Close();
      std::cerr << "halvex-play: " << problem << "\n";
      outcome = Outcome::Failed;
    } else {
      const double total = PlayLength(run.file, run.options);
      const std::vector<double> orderTimes = OrderTimes(run.file, run.options);
      const std::string fileLine =
          files.size() > 1 ? std::to_string(index + 1) + "/" + std::to_string(files.size()) + " " + run.file : "";
      vpc::Machine machine(ConfigFor(run.file, o, run.dosName));
      bool silent = false;
      if (audio.IsOpen())
        machine.gus()->SetAudioSink([&](const int16_t* s, size_t n) {
          if (!silent) audio.Queue(s, n);
        });
      machine.Run([&] { outcome = PlayOne(run, machine, audio, display, keys, controls, silent, fileLine, total, orderTimes);
      });
      if (outcome == Outcome::Failed) display.Close();
    }
    switch (outcome) {
      case Outcome::Failed:
        failed = true;
        if (++failuresInARow >= files.size()) quit = true;  // nothing in the list plays
        break;
      case Outcome::Quit: quit = true; break;
      case Outcome::Stopped:
        quit = true;
        exitCode = StopSignals::ExitCode();
        break;
      default: failuresInARow = 0; break;
    }
    if (outcome == Outcome::Next || outcome == Outcome::Previous || outcome == Outcome::NextSubsong ||
        outcome == Outcome::PreviousSubsong)
      audio.Clear();
    if (quit) break;
    if (outcome == Outcome::NextSubsong || outcome == Outcome::PreviousSubsong) {
      // The same file again, at the subsong asked for.
      subsong = std::max(1, (subsong > 0 ? subsong : 1) + (outcome == Outcome::NextSubsong ? 1 : -1));
      continue;
    }
    subsong = o.subsong;
    if (outcome == Outcome::Previous) {
      // Back one file; on the first, that file again.
      direction = -1;
      if (index > 0) --index;
    } else if (outcome == Outcome::Failed && direction < 0 && index > 0) {
      --index;  // skipping a bad file on the way back
    } else {
      direction = 1;
      ++index;
    }
    if (index >= files.size() && o.repeat) {
      index = 0;
      if (o.shuffle) files = PlayOrder(o);
    }
  }
  display.Close();
  if (audio.IsOpen()) {
    // Let the queued sound play out.
    if (!quit) audio.Drain();
    audio.Close();
  }
  if (const sdl::AudioCalls* sdl = sdl::Audio()) sdl->Quit();
  if (exitCode != 0) return exitCode;
  return failed ? 1 : 0;
}

}  // namespace


int HalvexPlayMain(const std::vector<std::string>& args) {
  g_fitTold.clear();
  PlayOptions options;
  std::string error;
  if (!ParsePlayOptions(args, options, error)) {
    std::cerr << "halvex-play: " << error << "\n";
    return 2;
  }
  if (options.help) {
    std::cout << PlayUsage();
    return 0;
  }
  if (options.version) {
    std::cout << PlayVersion();
    return 0;
  }
  SetStereoSeparation(options.stereo >= 0 ? SeparationForPercent(options.stereo) : kBuiltStereoSeparation);
  // Playlists give their files; "-" is read once, whatever number of times
  // it is named.
  bool inputFailed = false;
  options.files = ExpandPlaylists(options.files, inputFailed);
  if (options.files.empty()) return 1;
  StandardInputCopy standardInput;
  standardInputPath.clear();
  if (std::find(options.files.begin(), options.files.end(), "-") != options.files.end()) {
    if (!standardInput.Take(error)) {
      std::cerr << "halvex-play: " << error << "\n";
      return 1;
    }
    standardInputPath = standardInput.path();
  }
  struct Forget {
    ~Forget() { standardInputPath.clear(); }
  } forget;
  int code = 0;
  if (options.mode == Mode::Render) code = RenderAll(options);
  else if (options.mode == Mode::Play) code = PlayAll(options);
  else code = DescribeAll(options, InputNames{InputProblem, PathOf});
  return code == 0 && inputFailed ? 1 : code;
}

}  // namespace hx

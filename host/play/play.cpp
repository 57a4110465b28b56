// halvex-play: plays modules through the player library, in real time
// with a live display, or renders them, or describes them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/common/sound_file.h"
#include "host/common/stop_signals.h"
#include "host/common/terminal.h"
#include "host/play/describe.h"
#include "host/play/inputs.h"
#include "host/play/live_play.h"
#include "host/play/play.h"
#include "host/play/play_options.h"
#include "libhalvex/halvex.h"

namespace hx {

namespace {

// ---------------------------------------------------------------- modes

// Where "-" (standard input) was kept, while the program runs.
std::string standardInputPath;

// The file an input names: "-" is the copy of standard input.
std::string PathOf(const std::string& input) { return input == "-" ? standardInputPath : input; }

struct Run {
  PlayOptions options;
  std::string file;  // as the user gave it
};

// Files whose reductions to fit the card this run has told of.
std::vector<std::string> g_fitTold;

// A song that does not end is rendered for its first hour (a pass).
constexpr double kLongestSong = 3600.0;

// What a song with no notes or without an end plays, on the standard error.
void SayNoNotes(const Run& run, const char* what) {
  std::cerr << "halvex-play: " << run.file << ": the song has no notes; " << what << "\n";
}
void SayTooLong(const Run& run, const char* what) {
  std::cerr << "halvex-play: " << run.file << ": the song does not end within an hour; " << what << "\n";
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
  if (static_cast<uint64_t>(st.st_size) > HALVEX_LARGEST_FILE)
    return file + ": too large for DOS (at most 4 GiB - 1 bytes)";
  if (access(file.c_str(), R_OK) != 0) return std::string("cannot open ") + file + ": " + std::strerror(errno);
  return "";
}

int LoopTarget(const PlayOptions& o) {
  if (o.loops == kLoopsForever) return 256;
  return o.loops > 0 ? o.loops : (o.seconds > 0 ? 255 : 1);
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
  else if (options.mode == Mode::Play) code = PlayAll(options, InputNames{InputProblem, PathOf});
  else code = DescribeAll(options, InputNames{InputProblem, PathOf});
  return code == 0 && inputFailed ? 1 : code;
}

}  // namespace hx

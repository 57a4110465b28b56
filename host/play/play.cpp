// halvex-play: plays modules through the library (a virtual PC's card and
// the player for each), in real time with a live display, or renders them,
// or describes them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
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
#include "host/play/live_display.h"
#include "host/play/play.h"
#include "host/play/play_options.h"
#include "libhalvex/halvex.h"

namespace hx {

namespace {

constexpr int kCardRate = 44100;
constexpr uint64_t kLargestDosFile = 0xFFFFFFFFu;
// Songs that never end are cut after an hour.
constexpr double kLongestSong = 3600.0;

// ---------------------------------------------------------------- modules

using ModulePtr = std::unique_ptr<halvex_module, decltype(&halvex_close)>;

struct Run {
  PlayOptions options;
  std::string file;  // as the user gave it
  int exitCode = 0;
};

void Fail(Run& run, std::ostream& err, const std::string& message) {
  err << "halvex-play: " << run.file << ": " << message << "\n";
  run.exitCode = 1;
}

// Passes through the song before it ends, as the options ask.
int LoopTarget(const PlayOptions& o) {
  if (o.loops == kLoopsForever) return HALVEX_LOOP_FOREVER;
  return o.loops > 0 ? o.loops : (o.seconds > 0 ? 255 : 1);
}

halvex_settings SettingsFor(const PlayOptions& o) {
  halvex_settings s;
  halvex_settings_init(&s);
  s.arithmetic = o.exact ? HALVEX_ARITHMETIC_EXACT : HALVEX_ARITHMETIC_AS_BUILT;
  s.low_pass = o.lowPass ? 1 : 0;
  s.loops = LoopTarget(o);
  return s;
}

// Why the library refused a module, in the program's words.
std::string RefusalText(int error, int format) {
  switch (error) {
    case HALVEX_ERROR_NOT_PLAYED:
    case HALVEX_ERROR_NO_ORDERS:
    case HALVEX_ERROR_NO_PATTERNS:
    case HALVEX_ERROR_NO_CHANNELS:
      // A module that loads but holds nothing to play.
      return std::string(halvex_format_name(format)) + " module, " + halvex_error_message(error);
    default: return halvex_error_message(error);
  }
}

// The run's module, or null after saying why not.
ModulePtr Open(Run& run, std::ostream& err) {
  const halvex_settings settings = SettingsFor(run.options);
  halvex_module* m = nullptr;
  int format = HALVEX_FORMAT_NONE;
  const int error = halvex_open_file(run.file.c_str(), &settings, &m, &format);
  if (error != HALVEX_OK) Fail(run, err, RefusalText(error, format));
  return ModulePtr(m, &halvex_close);
}

// What a song with no notes or without an end plays, on the standard error.
void SayNoNotes(const Run& run, std::ostream& err, const char* what) {
  err << "halvex-play: " << run.file << ": the song has no notes; " << what << "\n";
}
void SayTooLong(const Run& run, std::ostream& err, const char* what) {
  err << "halvex-play: " << run.file << ": the song does not end within an hour; " << what << "\n";
}

// Why a file cannot be a module, in the system's words; empty when it can
// be tried.
std::string InputProblem(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return std::string("cannot open ") + file + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::string("cannot open ") + file + ": " + std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::string("cannot open ") + file + ": not a regular file";
  if (static_cast<uint64_t>(st.st_size) > kLargestDosFile) return file + ": too large for DOS (at most 4 GiB - 1 bytes)";
  if (access(file.c_str(), R_OK) != 0) return std::string("cannot open ") + file + ": " + std::strerror(errno);
  return "";
}

// ---------------------------------------------------------------- info and rows

// Text as a JSON string.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// What one file gives for --info or --rows: its lines for the standard
// output and the standard error, kept until it is its turn to be printed.
struct Report {
  std::string out, err;
  bool failed = false;
};

std::string Number(const char* format, double value) {
  char b[64];
  std::snprintf(b, sizeof b, format, value);
  return b;
}

std::string InfoLines(const Run& run, halvex_module* m, double duration) {
  std::string out;
  auto line = [&](const char* key, const std::string& value) { out += std::string(key) + ": " + value + "\n"; };
  line("name", halvex_title(m));
  line("format", halvex_format_name(halvex_format(m)));
  line("orders", std::to_string(halvex_order_count(m)));
  line("patterns", std::to_string(halvex_pattern_count(m)));
  line("patterns played", std::to_string(halvex_patterns_played(m)));
  line("instruments", std::to_string(halvex_instrument_count(m)));
  line("channels", std::to_string(halvex_channel_count(m)));
  line("used channels", std::to_string(halvex_used_channels(m)));
  line("card memory", std::to_string(halvex_card_memory(m)));
  line("module bytes", std::to_string(halvex_module_bytes(m)));
  if (run.options.samples) {
    for (int i = 0; i < halvex_instrument_count(m); ++i) {
      line(("instrument " + std::to_string(i + 1)).c_str(), halvex_instrument_name(m, i));
      for (int s = 0; s < halvex_sample_count(m, i); ++s)
        line(("sample " + std::to_string(i + 1) + "." + std::to_string(s + 1)).c_str(), halvex_sample_name(m, i, s));
    }
  }
  line("duration", duration >= 0 ? Number("%.3f", duration) : "unknown");
  return out;
}

std::string InfoJson(const Run& run, halvex_module* m, double duration) {
  std::string out = "{\"file\":" + Json(run.file);
  auto field = [&](const char* key, const std::string& value) { out += std::string(",\"") + key + "\":" + value; };
  field("name", Json(halvex_title(m)));
  field("format", Json(halvex_format_name(halvex_format(m))));
  field("tracker", Json(halvex_tracker(m)));
  field("message", Json(halvex_message(m)));
  field("orders", std::to_string(halvex_order_count(m)));
  field("patterns", std::to_string(halvex_pattern_count(m)));
  field("patterns_played", std::to_string(halvex_patterns_played(m)));
  field("instruments", std::to_string(halvex_instrument_count(m)));
  field("channels", std::to_string(halvex_channel_count(m)));
  field("used_channels", std::to_string(halvex_used_channels(m)));
  field("card_memory", std::to_string(halvex_card_memory(m)));
  field("module_bytes", std::to_string(halvex_module_bytes(m)));
  field("duration", duration >= 0 ? Number("%.3f", duration) : "null");
  field("subsongs", std::to_string(halvex_subsong_count(m)));
  if (run.options.samples) {
    std::string list = "[";
    for (int i = 0; i < halvex_instrument_count(m); ++i) {
      if (i > 0) list += ',';
      list += "{\"name\":" + Json(halvex_instrument_name(m, i)) + ",\"samples\":[";
      for (int s = 0; s < halvex_sample_count(m, i); ++s) {
        if (s > 0) list += ',';
        list += Json(halvex_sample_name(m, i, s));
      }
      list += "]}";
    }
    field("instrument_names", list + "]");
  }
  return out + "}\n";
}

void InfoOf(Run& run, halvex_module* m, Report& r) {
  const double duration = halvex_duration(m);
  r.out = run.options.json ? InfoJson(run, m, duration) : InfoLines(run, m, duration);
  if (duration == HALVEX_DURATION_TOO_LONG) {
    std::ostringstream err;
    SayTooLong(run, err, "its duration is unknown");
    r.err += err.str();
  }
}

void RowsOf(Run& run, halvex_module* m, Report& r) {
  struct Rows {
    std::string text;
    bool json;
    bool first = true;
  } rows{"", run.options.json};
  halvex_list_rows(
      m,
      [](void* user, double seconds, int order, int row) {
        auto* r = static_cast<Rows*>(user);
        char b[64];
        if (r->json) std::snprintf(b, sizeof b, "%s[%.3f,%d,%d]", r->first ? "" : ",", seconds, order, row);
        else std::snprintf(b, sizeof b, "%.3f %d %d\n", seconds, order, row);
        r->first = false;
        r->text += b;
      },
      &rows);
  r.out = run.options.json ? "{\"file\":" + Json(run.file) + ",\"rows\":[" + rows.text + "]}\n" : rows.text;
  if (halvex_duration(m) == HALVEX_DURATION_TOO_LONG) {
    std::ostringstream err;
    SayTooLong(run, err, "its first hour's rows are listed");
    r.err += err.str();
  }
}

Report Describe(const PlayOptions& o, const std::string& file) {
  Report r;
  Run run;
  run.options = o;
  run.file = file;
  std::ostringstream err;
  std::string problem = InputProblem(file);
  if (!problem.empty()) {
    err << "halvex-play: " << problem << "\n";
    run.exitCode = 1;
  } else if (ModulePtr m = Open(run, err)) {
    if (o.mode == Mode::Info) InfoOf(run, m.get(), r);
    else RowsOf(run, m.get(), r);
  }
  r.err = err.str() + r.err;
  r.failed = run.exitCode != 0;
  if (r.failed && o.json) {
    std::string message = r.err;
    const std::string prefix = "halvex-play: ";
    if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    r.out = "{\"file\":" + Json(file) + ",\"error\":" + Json(message) + "}\n";
  }
  return r;
}

// Every file described in the order given, on as many threads as asked;
// each file's lines are printed as soon as those before it are.
int DescribeAll(const PlayOptions& o) {
  const std::vector<std::string>& files = o.files;
  std::vector<Report> reports(files.size());
  std::vector<bool> done(files.size(), false);
  std::mutex lock;
  std::condition_variable ready;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      Report r = Describe(o, files[i]);
      std::lock_guard hold(lock);
      reports[i] = std::move(r);
      done[i] = true;
      ready.notify_all();
    }
  };
  std::vector<std::thread> workers;
  const size_t threads = std::min<size_t>(static_cast<size_t>(std::max(1, o.jobs)), files.size());
  for (size_t t = 0; t < threads && threads > 1; ++t) workers.emplace_back(work);
  bool failed = false;
  for (size_t i = 0; i < files.size(); ++i) {
    Report r;
    if (workers.empty()) {
      r = Describe(o, files[i]);
    } else {
      std::unique_lock hold(lock);
      ready.wait(hold, [&] { return done[i]; });
      r = std::move(reports[i]);
    }
    // Several files: a block for each, headed by its name.
    if (files.size() > 1 && !o.json) std::cout << (i > 0 ? "\n" : "") << "file: " << files[i] << "\n";
    std::cout << r.out << std::flush;
    std::cerr << r.err << std::flush;
    failed = failed || r.failed;
  }
  for (std::thread& t : workers) t.join();
  return failed ? 1 : 0;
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


// The checks on OUT before anything is rendered; a message when it will not do.
std::string OutputProblem(const PlayOptions& o, const std::vector<std::string>& files) {
  const std::string& out = o.out;
  std::error_code ec;
  if (out == "-" && isatty(STDOUT_FILENO)) return "will not write sound to a terminal (redirect the standard output)";
  if (out == "-") return "";
  // Never write over one of the songs, whatever --force says.
  for (const std::string& f : files)
    if (std::filesystem::equivalent(out, f, ec)) return out + " is the module to render, not the output (see halvex-play --help)";
  if (std::filesystem::is_directory(out, ec)) return "cannot write " + out + ": " + std::strerror(EISDIR);
  // A device or FIFO is written into as it is; a file (or a link that
  // leads to one) is replaced only when asked.
  const OutputKind kind = OutputKindOf(out);
  if (kind == OutputKind::Unsupported) return "cannot write " + out + ": not a regular file, a device or a FIFO";
  if (kind != OutputKind::Stream && std::filesystem::exists(std::filesystem::symlink_status(out, ec)) && !o.force)
    return out + " exists; --force overwrites it";
  return "";
}

// One render of several songs into one output.
struct Render {
  const PlayOptions& o;
  std::vector<std::string> files;
  SoundFileOptions sound;
  WavRecorder wav;
  bool opened = false, failed = false, writeFailed = false;
  ProgressLine progress;
  explicit Render(const PlayOptions& options)
      : o(options), files(PlayOrder(options)), progress(isatty(STDERR_FILENO) != 0 && !options.quiet) {}
};

// The output is made once the first song proves good.
bool OpenOutput(Render& r) {
  if (r.opened) return true;
  std::string error;
  if (!r.wav.Open(r.o.out, r.sound, error)) {
    std::cerr << "halvex-play: cannot write " << error << "\n";
    r.writeFailed = true;
    return false;
  }
  r.opened = true;
  return true;
}

void ShowRenderProgress(Render& r, const Run& run, halvex_module* m, const FrameWindow& window, size_t index,
                        double played, double wall) {
  double part;
  if (r.o.seconds > 0) {
    part = static_cast<double>(window.passed) / static_cast<double>(window.limit);
  } else {
    halvex_position place;
    halvex_get_position(m, &place);
    const int orders = halvex_order_count(m);
    const int loops = std::max(1, LoopTarget(r.o));
    part = (place.order + 1 + place.loops * orders) / (static_cast<double>(orders) * loops);
  }
  part = std::clamp(part, 0.0, 1.0);
  std::string status = RenderStatus(run.file, part, played, wall);
  if (r.files.size() > 1) status += "  (" + std::to_string(index + 1) + "/" + std::to_string(r.files.size()) + ")";
  r.progress.ShowText(status);
}

// One song's sound, from the start of its playback, into the output.
void RenderOne(Render& r, size_t index) {
  Run run;
  run.options = r.o;
  run.file = r.files[index];
  std::string problem = InputProblem(run.file);
  if (!problem.empty()) {
    std::cerr << "halvex-play: " << problem << "\n";
    r.failed = true;
    return;
  }
  ModulePtr m = Open(run, std::cerr);
  if (!m || !OpenOutput(r)) {
    r.failed = r.failed || run.exitCode != 0;
    return;
  }
  if (halvex_used_channels(m.get()) == 0) {
    r.progress.Clear();
    SayNoNotes(run, std::cerr, "its length is rendered as silence");
  }
  FrameWindow window;
  window.skip = static_cast<uint64_t>(std::llround(r.o.start * kCardRate));
  window.limit = static_cast<uint64_t>(std::llround(r.o.seconds * kCardRate));
  // Without --seconds a song that does not end is cut after an hour.
  const uint64_t cap = static_cast<uint64_t>(kLongestSong * (r.o.seconds > 0 ? 255 : 1) * kCardRate);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point wallStart = Clock::now();
  constexpr size_t kChunk = 4096;
  std::vector<int16_t> buffer(2 * kChunk);
  uint64_t played = 0;
  bool ended = false;
  for (int step = 0; !window.Full() && played < cap && !StopSignals::Requested() && !r.wav.Failed(); ++step) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, cap - played));
    const long n = halvex_read_s16(m.get(), kCardRate, 2, buffer.data(), want);
    if (n <= 0) {
      ended = true;
      break;
    }
    played += static_cast<uint64_t>(n);
    size_t skipped, kept;
    window.Take(static_cast<size_t>(n), skipped, kept);
    if (kept > 0) r.wav.Write(buffer.data() + 2 * skipped, kept);
    if (r.progress.Active() && step % 25 == 24) {
      const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
      ShowRenderProgress(r, run, m.get(), window, index, static_cast<double>(played) / kCardRate, wall);
    }
  }
  if (!ended && !window.Full() && played >= cap && r.o.seconds <= 0) {
    r.progress.Clear();
    SayTooLong(run, std::cerr, "its first hour is rendered");
  }
  if (r.wav.Failed()) r.writeFailed = true;
}

int RenderAll(const PlayOptions& o) {
  Render r(o);
  const std::string problem = OutputProblem(o, r.files);
  if (!problem.empty()) {
    std::cerr << "halvex-play: " << problem << "\n";
    return 1;
  }
  StopSignals signals;
  SoundFormatNamed(o.format, r.sound.format);
  r.sound.rate = o.rate;
  {
    const double perSong = o.seconds > 0 ? o.seconds : kLongestSong * std::max(1, LoopTarget(o));
    const double bytes = perSong * o.rate * 4.0 * static_cast<double>(r.files.size()) + 4096;
    r.sound.mayBeHuge = bytes > 4294967295.0;
  }
  for (size_t index = 0; index < r.files.size() && !StopSignals::Requested() && !r.writeFailed; ++index)
    RenderOne(r, index);
  r.progress.Clear();
  if (StopSignals::Requested()) {
    r.wav.Abandon();
    return StopSignals::ExitCode();
  }
  if (!r.opened) return 1;  // nothing could be rendered; nothing was written
  std::string error;
  if (r.writeFailed || !r.wav.Finish(error)) {
    if (error.empty()) error = o.out + ": " + r.wav.Error();
    r.wav.Abandon();
    std::cerr << "halvex-play: cannot write " << error << "\n";
    return 1;
  }
  return r.failed ? 1 : 0;
}

// ---------------------------------------------------------------- play

enum class Outcome { Ended, Next, Previous, Quit, Failed, Stopped };

// The listener's choices that outlive one song.
struct Controls {
  std::array<bool, kMaxChannels> muted{};
  int solo = -1;
  int cursor = 0;
  int masterVolume = -1;  // -1: the player's own
};

void ApplyControls(halvex_module* m, const Controls& c) {
  const int channels = std::min(halvex_channel_count(m), kMaxChannels);
  for (int ch = 0; ch < channels; ++ch) halvex_set_mute(m, ch, c.muted[static_cast<size_t>(ch)] ? 1 : 0);
  halvex_set_solo(m, c.solo < channels ? c.solo : -1);
  if (c.masterVolume >= 0) halvex_set_master_volume(m, c.masterVolume);
}

// The song's length when played as asked, without its sound; below 0 when
// it does not end (or is not known: a song cut by --seconds lasts those).
double PlayLength(halvex_module* m, const PlayOptions& o) {
  if (o.loops == kLoopsForever) return o.seconds > 0 ? o.seconds : -1;
  if (o.seconds > 0 && o.loops <= 0) return o.seconds;
  double length = halvex_duration(m);
  if (length < 0) length = -1;
  if (o.seconds > 0) length = length < 0 ? o.seconds : std::min(o.seconds, std::max(0.0, length - o.start));
  else if (length >= 0) length = std::max(0.0, length - o.start);
  return length;
}

// One song playing: its module, where the sound goes, what is shown, and
// the listener's keys.
struct Playing {
  halvex_module* m;
  const PlayOptions& o;
  AudioOutput& audio;
  LiveDisplay& display;
  RawKeys& keys;
  Controls& controls;
  std::string fileLine;
  double total;
  bool paused = false;
  bool ended = false;
  bool seeked = false;  // a move since the last read
  bool leave = false;
  Outcome outcome = Outcome::Ended;
  using Clock = std::chrono::steady_clock;
  Clock::time_point wallStart = Clock::now();
  uint64_t framesSincePace = 0;
};

DisplaySnapshot Snapshot(const Playing& p) {
  int columns = 80, rows = 24;
  TerminalSize(STDOUT_FILENO, columns, rows);
  DisplaySnapshot s = TakeSnapshot(p.m, std::max(4, rows));
  s.fileLine = p.fileLine;
  s.paused = p.paused;
  s.total = p.total;
  s.solo = p.controls.solo;
  s.cursor = p.controls.cursor;
  return s;
}

double Elapsed(halvex_module* m) {
  halvex_position place;
  halvex_get_position(m, &place);
  return place.seconds;
}

void Seek(Playing& p, double by) {
  p.audio.Clear();
  halvex_seek_seconds(p.m, std::max(0.0, Elapsed(p.m) + by));
  p.seeked = true;
  p.wallStart = Playing::Clock::now();
  p.framesSincePace = 0;
}

// Plays on a little: the next hundredth of a second to the audio device.
void PlayOn(Playing& p) {
  constexpr size_t kStep = kCardRate / 100;
  int16_t buffer[2 * kStep];
  const long n = halvex_read_s16(p.m, kCardRate, 2, buffer, kStep);
  if (n <= 0) {
    p.ended = true;
    // A move that landed past the end goes on to the next file.
    if (p.seeked) p.outcome = Outcome::Next;
    return;
  }
  p.seeked = false;
  if (p.audio.IsOpen()) p.audio.Queue(buffer, static_cast<size_t>(n));
  p.framesSincePace += static_cast<uint64_t>(n);
  // Fewer frames than asked: the song's last.
  if (static_cast<size_t>(n) < kStep) p.ended = true;
}

// Pace: by the sound device while sound flows, else by the wall clock.
void Pace(Playing& p) {
  if (p.audio.Flowing()) {
    p.audio.Pace();
    p.wallStart = Playing::Clock::now();
    p.framesSincePace = 0;
    return;
  }
  if (p.paused) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  const auto target = p.wallStart + std::chrono::nanoseconds(p.framesSincePace * 1'000'000'000ull / kCardRate);
  if (target > Playing::Clock::now()) std::this_thread::sleep_until(target);
}

void ToggleMute(Playing& p, int channel) {
  Controls& c = p.controls;
  c.solo = -1;
  c.muted[static_cast<size_t>(channel)] = !c.muted[static_cast<size_t>(channel)];
  ApplyControls(p.m, c);
}

void ChangeVolume(Playing& p, int by) {
  const int volume = std::clamp(halvex_master_volume(p.m) + by, 0, 64);
  halvex_set_master_volume(p.m, volume);
  p.controls.masterVolume = volume;
}

void JumpBy(Playing& p, int by) {
  halvex_position place;
  halvex_get_position(p.m, &place);
  halvex_seek_order(p.m, std::max(0, place.order + by));
}

void Leave(Playing& p, Outcome outcome) {
  p.outcome = outcome;
  p.leave = true;
}

void HandleKey(Playing& p, int key) {
  Controls& c = p.controls;
  const int used = std::max(1, halvex_used_channels(p.m));
  switch (key) {
    case ' ': p.paused = !p.paused; break;
    case '+':
    case '=': ChangeVolume(p, 4); break;
    case '-':
    case '_': ChangeVolume(p, -4); break;
    case '<':
    case ',': JumpBy(p, -1); break;
    case '>':
    case '.': JumpBy(p, 1); break;
    case kKeyRight: Seek(p, 10); break;
    case kKeyLeft: Seek(p, -10); break;
    case kKeyUp: Seek(p, 60); break;
    case kKeyDown: Seek(p, -60); break;
    case 'n':
    case 'N': Leave(p, Outcome::Next); break;
    case 'p':
    case 'P': Leave(p, Outcome::Previous); break;
    case 'q':
    case 'Q': Leave(p, Outcome::Quit); break;
    case '[': c.cursor = std::max(0, c.cursor - 1); break;
    case ']': c.cursor = std::min(used - 1, c.cursor + 1); break;
    case 'm':
    case 'M': ToggleMute(p, c.cursor); break;
    case 's':
    case 'S':
      c.solo = c.solo == c.cursor ? -1 : c.cursor;
      if (c.solo < 0) c.muted.fill(false);
      ApplyControls(p.m, c);
      break;
    case 'u':
    case 'U':
      c.solo = -1;
      c.muted.fill(false);
      ApplyControls(p.m, c);
      break;
    default:
      if (key >= '0' && key <= '9') ToggleMute(p, key == '0' ? 9 : key - '1');
      break;
  }
}

Outcome PlayOne(Playing& p) {
  ApplyControls(p.m, p.controls);
  p.controls.cursor = std::min(p.controls.cursor, std::max(1, halvex_used_channels(p.m)) - 1);
  if (p.o.start > 0) halvex_seek_seconds(p.m, p.o.start);
  const double limit = p.o.seconds > 0 ? p.o.start + p.o.seconds : 1e12;
  DisplaySnapshot shown;
  for (int step = 0; !p.leave; ++step) {
    // A snapshot taken across the song's end is not shown.
    DisplaySnapshot now = Snapshot(p);
    if (p.ended || Elapsed(p.m) >= limit) break;
    shown = now;
    if (!p.paused) PlayOn(p);
    Pace(p);
    if (StopSignals::Requested()) {
      p.outcome = Outcome::Stopped;
      break;
    }
    for (int key = p.keys.Poll(); key >= 0 && !p.leave; key = p.keys.Poll()) HandleKey(p, key);
    if (p.outcome == Outcome::Next && p.ended) break;  // a move ran past the end
    if (ResizeWatch::Resized() || step % 5 == 0) p.display.Draw(Snapshot(p));
  }
  // The last place before the song ended, not the wrapped one.
  if (p.outcome == Outcome::Ended && p.total >= 0) shown.elapsed = p.total;
  shown.paused = false;
  p.display.Draw(shown);
  return p.outcome;
}

int PlayAll(const PlayOptions& o) {
  // The sound library keeps its hands off the signals: they are ours.
  if (const sdl::AudioCalls* sdl = sdl::Audio()) sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  StopSignals signals;
  ResizeWatch resize;
  std::vector<std::string> files = PlayOrder(o);
  // Sound waits in the device's queue for up to an eighth of a second.
  AudioOutput audio(kCardRate / 8 * AudioOutput::kFrameBytes, 2);
  std::string error;
  if (!audio.Open(error) && !o.quiet) std::cerr << "halvex-play: no audio device (" << error << "); playing silent\n";
  LiveDisplay display(isatty(STDOUT_FILENO) != 0 && !o.quiet);
  RawKeys keys;
  Controls controls;
  bool failed = false;
  int exitCode = 0;
  size_t index = 0;
  size_t failuresInARow = 0;
  int direction = 1;
  bool quit = false;
  while (!quit && index < files.size()) {
    Run run;
    run.options = o;
    run.file = files[index];
    Outcome outcome;
    std::string problem = InputProblem(run.file);
    if (!problem.empty()) {
      display.Close();
      std::cerr << "halvex-play: " << problem << "\n";
      outcome = Outcome::Failed;
    } else {
      std::ostringstream err;
      ModulePtr m = Open(run, err);
      if (!m) {
        display.Close();
        std::cerr << err.str();
        outcome = Outcome::Failed;
      } else {
        const std::string fileLine =
            files.size() > 1 ? std::to_string(index + 1) + "/" + std::to_string(files.size()) + " " + run.file : "";
        Playing playing{m.get(), o, audio, display, keys, controls, fileLine, PlayLength(m.get(), o)};
        outcome = PlayOne(playing);
      }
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
    if (outcome == Outcome::Next || outcome == Outcome::Previous) audio.Clear();
    if (quit) break;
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
  if (options.mode == Mode::Render) return RenderAll(options);
  if (options.mode == Mode::Play) return PlayAll(options);
  return DescribeAll(options);
}

}  // namespace hx

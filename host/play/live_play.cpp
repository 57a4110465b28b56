// halvex-play's play mode. Each file is opened through the player library
// and its sound pulled from it a little at a time at the device's rate: what
// the device plays is what --render writes. The keys move in the song, mute
// and solo its channels and go from file to file and subsong to subsong.
#include "host/play/live_play.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/common/audio_output.h"
#include "host/common/sdl_audio.h"
#include "host/common/stop_signals.h"
#include "host/common/terminal.h"
#include "host/play/describe.h"
#include "host/play/live_display.h"
#include "libhalvex/halvex.h"

namespace hx {

namespace {

constexpr int kRate = AudioOutput::kRate;
// Sound is pulled from the library this much at a time: the keys are read
// and the clock paced as often.
constexpr size_t kStepFrames = kRate / 100;
// The display is drawn every this many steps (and when the terminal's size
// changes).
constexpr int kStepsADrawing = 5;
// The master volume's range and the step of the + and - keys.
constexpr int kLoudest = 64;
constexpr int kVolumeStep = 4;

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

// What the program's parts for one run share: the options, the devices and
// the listener's choices.
struct Session {
  const PlayOptions& options;
  const InputNames& inputs;
  AudioOutput& audio;
  LiveDisplay& display;
  RawKeys& keys;
  Controls controls;
  std::vector<std::string> fitTold;  // files whose reductions to fit the card were said
};

// One file at one of its subsongs, ready to play.
struct Song {
  ModulePtr module{nullptr, &halvex_close};
  std::string file;
  int subsong = 1;   // from 1
  int subsongs = 1;
  double total = -1;  // the song's time where playing ends; below 0: not known
  std::vector<double> orderTimes;  // when each order first starts; below 0: never
  std::vector<std::string> message;
  std::string fileLine;  // with several files: "2/5 name.s3m"
};

// ---------------------------------------------------------------- the song's facts for the display

// Where playing ends in the song's time: where the song ends as the loops
// say, or --start plus --seconds when that comes first; below 0 when it does
// not end.
double PlayLength(halvex_module* m, const PlayOptions& o) {
  const double cut = o.seconds > 0 ? o.start + o.seconds : -1;
  if (o.loops == kLoopsForever) return cut;
  if (cut < 0) {
    const double end = halvex_duration(m);
    return end >= 0 ? end : -1;
  }
  const double end = halvex_duration_within(m, cut);
  return end >= 0 ? std::min(end, cut) : cut;
}

// When each order first starts in the song's first pass (below 0: never):
// where the order keys take the song, so that its time and progress stay
// true.
std::vector<double> OrderTimes(halvex_module* m) {
  std::vector<double> times(static_cast<size_t>(std::max(0, halvex_order_count(m))), -1.0);
  halvex_list_rows(
      m,
      [](void* user, double seconds, int order, int) {
        auto& t = *static_cast<std::vector<double>*>(user);
        if (order >= 0 && static_cast<size_t>(order) < t.size() && t[static_cast<size_t>(order)] < 0)
          t[static_cast<size_t>(order)] = seconds;
      },
      &times);
  return times;
}

// ---------------------------------------------------------------- opening a song

// The file at the subsong asked for, with what the display shows of it; a
// song without a module when it cannot be played (the reason said, after
// the display has made way for it).
Song OpenSong(Session& session, const std::string& file, int subsong, const std::string& fileLine) {
  Song song;
  song.file = file;
  song.fileLine = fileLine;
  PlayOptions o = session.options;
  o.subsong = subsong;
  song.subsong = subsong > 0 ? subsong : 1;
  const std::string problem = session.inputs.problem(file);
  if (!problem.empty()) {
    session.display.Close();
    std::cerr << "halvex-play: " << problem << "\n";
    return song;
  }
  // Samples stored smaller to fit the card: said once for each file.
  const bool tell = std::find(session.fitTold.begin(), session.fitTold.end(), file) == session.fitTold.end();
  std::ostringstream said;
  song.module = OpenModule(o, file, session.inputs.path(file), said, tell);
  if (tell) session.fitTold.push_back(file);
  if (!song.module) session.display.Close();
  std::cerr << said.str();
  if (!song.module) return song;
  halvex_module* m = song.module.get();
  song.subsongs = std::max(1, halvex_subsong_count(m));
  // The rows first: following them gives the length of one pass as well.
  song.orderTimes = OrderTimes(m);
  song.total = PlayLength(m, o);
  bool own = false;
  song.message = MessageLines(m, own);
  return song;
}

// ---------------------------------------------------------------- one song playing

// One song from its start to its end or the key that leaves it: each step
// pulls a little sound into the device, paces the clock, minds the signals
// and the keys, and now and then draws the display.
class SongPlay {
 public:
  SongPlay(Session& session, Song& song)
      : s_(session), song_(song), m_(song.module.get()), view_(song.module.get()) {}

  Outcome Run() {
    Begin();
    while (!leave_) {
      halvex_get_position(m_, &place_);
      if (!PullSound()) break;
      Pace();
      if (!MindSignals()) break;
      MindKeys();
      if (!leave_) DrawNowAndThen();
    }
    ShowTheEnd();
    return outcome_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // The listener's choices on the new song, and the start that was asked for.
  void Begin() {
    Controls& c = s_.controls;
    if (c.masterVolume >= 0) halvex_set_master_volume(m_, c.masterVolume);
    c.cursor = std::min(c.cursor, std::max(1, halvex_used_channels(m_)) - 1);
    ApplyMutes();
    const PlayOptions& o = s_.options;
    if (o.seconds > 0) limit_ = static_cast<uint64_t>(std::llround((o.start + o.seconds) * kRate));
    if (o.start > 0) SeekTo(o.start);
    justMoved_ = false;  // a start past the end is the song's end
    RestartClock();
  }

  void ApplyMutes() {
    const Controls& c = s_.controls;
    const int channels = std::min(halvex_channel_count(m_), kMaxChannels);
    for (int ch = 0; ch < channels; ++ch) halvex_set_mute(m_, ch, c.muted[static_cast<size_t>(ch)] ? 1 : 0);
    halvex_set_solo(m_, c.solo < channels ? c.solo : -1);
  }

  // The next step's sound into the device; false when the song has ended
  // (or played as long as asked), or the library failed.
  bool PullSound() {
    if (paused_) return true;
    size_t want = kStepFrames;
    if (limit_ > 0) {
      const auto at = static_cast<uint64_t>(std::llround(place_.seconds * kRate));
      if (at >= limit_) return false;
      want = static_cast<size_t>(std::min<uint64_t>(want, limit_ - at));
    }
    const long got = halvex_read_s16(m_, kRate, 2, buffer_.data(), want);
    if (got < 0) {
      s_.display.Close();
      std::cerr << "halvex-play: " << song_.file << ": " << halvex_error_message(static_cast<int>(-got)) << "\n";
      outcome_ = Outcome::Failed;
      return false;
    }
    if (got > 0) s_.audio.Queue(buffer_.data(), static_cast<size_t>(got));
    framesSinceClock_ += static_cast<uint64_t>(got);
    if (static_cast<size_t>(got) < want) {
      // A move past the song's end goes on to the next file.
      if (got == 0 && justMoved_) outcome_ = Outcome::Next;
      return false;
    }
    justMoved_ = false;
    return true;
  }

  // By the sound device while sound flows, else by the wall clock.
  void Pace() {
    if (s_.audio.Flowing() && !paused_) {
      s_.audio.Pace();
      RestartClock();
      return;
    }
    if (paused_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 * kStepFrames / kRate));
      RestartClock();
      return;
    }
    const auto due = wallStart_ + std::chrono::nanoseconds(framesSinceClock_ * 1'000'000'000ull / kRate);
    if (due > Clock::now()) std::this_thread::sleep_until(due);
  }

  void RestartClock() {
    wallStart_ = Clock::now();
    framesSinceClock_ = 0;
  }

  // A stop signal ends the run; Ctrl-Z stops the program with the terminal
  // as the shell wants it and nothing left queued, and a continue brings
  // keys and display back.
  bool MindSignals() {
    if (StopSignals::Requested()) {
      outcome_ = Outcome::Stopped;
      return false;
    }
    if (SuspendWatch::TakeStop()) {
      s_.audio.Clear();
      s_.display.Close();
      s_.keys.Suspend();
      SuspendWatch::TakeContinue();
      raise(SIGSTOP);
    }
    if (SuspendWatch::TakeContinue()) {
      s_.keys.Resume();
      s_.display.Draw(Snapshot(Now()));
      RestartClock();
    }
    return true;
  }

  void MindKeys() {
    for (int key = s_.keys.Poll(); key >= 0 && !leave_; key = s_.keys.Poll()) OnKey(key);
  }

  void OnKey(int key) {
    switch (key) {
      case ' ': TogglePause(); break;
      case '+':
      case '=': ChangeVolume(kVolumeStep); break;
      case '-':
      case '_': ChangeVolume(-kVolumeStep); break;
      case '<':
      case ',': ToOrder(std::max(0, place_.order - 1)); break;
      case '>':
      case '.': ToOrder(place_.order + 1); break;
      case kKeyRight: SeekBy(10); break;
      case kKeyLeft: SeekBy(-10); break;
      case kKeyUp: SeekBy(60); break;
      case kKeyDown: SeekBy(-60); break;
      case 'n':
      case 'N': Leave(Outcome::Next); break;
      case 'p':
      case 'P': Leave(Outcome::Previous); break;
      case '}':
        if (song_.subsong < song_.subsongs) Leave(Outcome::NextSubsong);
        break;
      case '{':
        if (song_.subsong > 1) Leave(Outcome::PreviousSubsong);
        break;
      case 'q':
      case 'Q': Leave(Outcome::Quit); break;
      case 'i':
      case 'I': showMessage_ = !showMessage_; break;
      case '[': MoveCursor(-1); break;
      case ']': MoveCursor(1); break;
      case 'm':
      case 'M': ToggleMute(s_.controls.cursor); break;
      case 's':
      case 'S': ToggleSolo(); break;
      case 'u':
      case 'U': UnmuteAll(); break;
      default:
        // 1 to 9 and 0: channels 1 to 10.
        if (key >= '0' && key <= '9') ToggleMute(key == '0' ? 9 : key - '1');
        break;
    }
  }

  void Leave(Outcome outcome) {
    outcome_ = outcome;
    leave_ = true;
  }

  // What the device still holds is let go on a pause: it is heard at once.
  void TogglePause() {
    paused_ = !paused_;
    if (paused_) s_.audio.Clear();
    RestartClock();
  }

  void ChangeVolume(int by) {
    const int volume = std::clamp(halvex_master_volume(m_) + by, 0, kLoudest);
    halvex_set_master_volume(m_, volume);
    s_.controls.masterVolume = volume;
  }

  void SeekTo(double seconds) {
    s_.audio.Clear();
    halvex_seek_seconds(m_, std::max(0.0, seconds));
    halvex_get_position(m_, &place_);
    justMoved_ = true;
    RestartClock();
  }

  void SeekBy(double seconds) { SeekTo(Now().seconds + seconds); }

  // An order the song's first pass reaches is gone to as a seek to its
  // time, so that the time shown and the seeks after it stay true; one it
  // never reaches is jumped to.
  void ToOrder(int order) {
    const std::vector<double>& times = song_.orderTimes;
    if (order >= 0 && static_cast<size_t>(order) < times.size() && times[static_cast<size_t>(order)] >= 0) {
      SeekTo(times[static_cast<size_t>(order)]);
    } else if (halvex_seek_order(m_, order) == HALVEX_OK) {
      s_.audio.Clear();
      halvex_get_position(m_, &place_);
      justMoved_ = true;
      RestartClock();
    }
  }

  void MoveCursor(int by) {
    const int used = std::max(1, halvex_used_channels(m_));
    s_.controls.cursor = std::clamp(s_.controls.cursor + by, 0, used - 1);
  }

  void ToggleMute(int channel) {
    Controls& c = s_.controls;
    c.solo = -1;
    c.muted[static_cast<size_t>(channel)] = !c.muted[static_cast<size_t>(channel)];
    ApplyMutes();
  }

  void ToggleSolo() {
    Controls& c = s_.controls;
    c.solo = c.solo == c.cursor ? -1 : c.cursor;
    if (c.solo < 0) c.muted.fill(false);
    ApplyMutes();
  }

  void UnmuteAll() {
    Controls& c = s_.controls;
    c.solo = -1;
    c.muted.fill(false);
    ApplyMutes();
  }

  halvex_position Now() const {
    halvex_position p{};
    halvex_get_position(m_, &p);
    return p;
  }

  DisplaySnapshot Snapshot(const halvex_position& at) {
    int columns = 80, rows = 24;
    TerminalSize(STDOUT_FILENO, columns, rows);
    DisplaySnapshot s = view_.Take(at, std::max(4, rows));
    s.fileLine = song_.fileLine;
    s.paused = paused_;
    s.total = song_.total;
    s.solo = s_.controls.solo;
    s.cursor = s_.controls.cursor;
    s.subsong = song_.subsong - 1;
    s.subsongs = song_.subsongs;
    s.mode = ModeText(s_.options);
    s.showMessage = showMessage_;
    if (showMessage_) s.message = song_.message;
    return s;
  }

  void DrawNowAndThen() {
    if (!s_.display.Active()) return;
    if (ResizeWatch::Resized() || ++step_ % kStepsADrawing == 0) s_.display.Draw(Snapshot(Now()));
  }

  // The last place before the song ended, not the wrapped one, at the end's
  // time.
  void ShowTheEnd() {
    if (!s_.display.Active()) return;
    DisplaySnapshot shown = Snapshot(place_);
    if (outcome_ == Outcome::Ended && song_.total >= 0) shown.elapsed = song_.total;
    shown.paused = false;
    s_.display.Draw(shown);
  }

  Session& s_;
  Song& song_;
  halvex_module* m_;
  SongView view_;
  std::array<int16_t, 2 * kStepFrames> buffer_{};
  halvex_position place_{};  // of the sound handed out before this step's
  uint64_t limit_ = 0;       // the frame to stop at (from the song's start); 0: none
  Clock::time_point wallStart_;
  uint64_t framesSinceClock_ = 0;
  bool paused_ = false;
  bool showMessage_ = false;
  bool justMoved_ = false;  // nothing was read since a seek
  bool leave_ = false;
  int step_ = 0;
  Outcome outcome_ = Outcome::Ended;
};

// ---------------------------------------------------------------- the list of files

// Where the list goes after a song: the file and subsong to play next.
struct ListPlace {
  std::vector<std::string> files;
  size_t index = 0;
  int subsong = 0;  // of the file playing (0: as the options say); the keys move it
  int direction = 1;
  size_t failuresInARow = 0;
};

// The next file or subsong after an outcome; false when the list is done.
bool MoveOn(ListPlace& at, Outcome outcome, const PlayOptions& o) {
  if (outcome == Outcome::NextSubsong || outcome == Outcome::PreviousSubsong) {
    // The same file again, at the subsong asked for.
    at.subsong = std::max(1, (at.subsong > 0 ? at.subsong : 1) + (outcome == Outcome::NextSubsong ? 1 : -1));
    return true;
  }
  at.subsong = o.subsong;
  if (outcome == Outcome::Previous) {
    // Back one file; on the first, that file again.
    at.direction = -1;
    if (at.index > 0) --at.index;
  } else if (outcome == Outcome::Failed && at.direction < 0 && at.index > 0) {
    --at.index;  // skipping a bad file on the way back
  } else {
    at.direction = 1;
    ++at.index;
  }
  if (at.index >= at.files.size() && o.repeat) {
    at.index = 0;
    if (o.shuffle) at.files = PlayOrder(o);
  }
  return at.index < at.files.size();
}

// One file of the list, opened and played.
Outcome PlayFile(Session& session, const ListPlace& at) {
  const std::string& file = at.files[at.index];
  const std::string fileLine =
      at.files.size() > 1 ? std::to_string(at.index + 1) + "/" + std::to_string(at.files.size()) + " " + file : "";
  Song song = OpenSong(session, file, at.subsong, fileLine);
  if (!song.module) return Outcome::Failed;
  const Outcome outcome = SongPlay(session, song).Run();
  if (outcome == Outcome::Failed) session.display.Close();
  return outcome;
}

}  // namespace

int PlayAll(const PlayOptions& o, const InputNames& inputs) {
  // The sound library keeps its hands off the signals: they are ours.
  if (const sdl::AudioCalls* sdl = sdl::Audio()) sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  StopSignals signals;
  ResizeWatch resize;
  // Sound waits in the device's queue for up to an eighth of a second.
  AudioOutput audio(kRate / 8 * AudioOutput::kFrameBytes, 2);
  std::string error;
  if (!audio.Open(error) && !o.quiet) std::cerr << "halvex-play: no audio device (" << error << "); playing silent\n";
  LiveDisplay display(isatty(STDOUT_FILENO) != 0 && !o.quiet);
  RawKeys keys;
  SuspendWatch suspend(keys.Active() || display.Active());
  Session session{o, inputs, audio, display, keys, {}, {}};
  ListPlace at;
  at.files = PlayOrder(o);
  at.subsong = o.subsong;
  bool failed = false, quit = false;
  int exitCode = 0;
  while (!quit && at.index < at.files.size()) {
    const Outcome outcome = PlayFile(session, at);
    switch (outcome) {
      case Outcome::Failed:
        failed = true;
        if (++at.failuresInARow >= at.files.size()) quit = true;  // nothing in the list plays
        break;
      case Outcome::Quit: quit = true; break;
      case Outcome::Stopped:
        quit = true;
        exitCode = StopSignals::ExitCode();
        break;
      default: at.failuresInARow = 0; break;
    }
    if (outcome == Outcome::Next || outcome == Outcome::Previous || outcome == Outcome::NextSubsong ||
        outcome == Outcome::PreviousSubsong)
      audio.Clear();
    if (quit || !MoveOn(at, outcome, o)) break;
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

}  // namespace hx

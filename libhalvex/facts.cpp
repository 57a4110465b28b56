// The song's facts, its length and rows found by following it without
// sound, and what displays show: pattern cells, levels, voices, mutes.
#include <cstring>

#include "libhalvex/guard.h"
#include "libhalvex/module.h"
#include "libhalvex/notation.h"
#include "machine/gus_registers.h"
#include "player/player.h"

namespace hx {

namespace {

const char* Text(const halvex_module* m, const std::string SongFacts::*field) {
  return m == nullptr ? "" : (m->facts.*field).c_str();
}

int Count(const halvex_module* m, int SongFacts::*field) { return m == nullptr ? 0 : m->facts.*field; }

// Runs `follow` on a machine whose playback has just started and that
// nobody hears: the module's own when its song was loaded and not yet
// played, else one made for the purpose.
template <typename Follow>
int FollowSong(halvex_module& m, Follow follow) {
  if (m.stage == Stage::kLoaded && !m.withSound) {
    Enter(m);
    StartWithSettings(m);
    m.stage = Stage::kFollowed;
    follow();
    return HALVEX_OK;
  }
  halvex_module scratch;
  scratch.settings = m.settings;
  scratch.bytes = m.bytes;
  if (int e = LoadOnNewMachine(scratch, nullptr, false)) return e;
  StartWithSettings(scratch);
  follow();
  Enter(m);
  return HALVEX_OK;
}

// More passes than one: the song runs on its machine, unheard and without
// the card, from tick to tick (where alone it can end) until they have
// played: the end is the tick's time, as playback with sound ends there.
// Below 0 when `limit` seconds pass first (or the song stands still).
double SecondsToPasses(int loops, double limit) {
  SongEnd end(loops);
  EnableDryRun(kDryRunTiming);
  double seconds = -1;
  for (;;) {
    if (end.Reached()) {
      seconds = PlayedSeconds();
      break;
    }
    const uint32_t interrupts = GetInterruptsToTick();
    const uint32_t count = GetSyncCounter();
    if (PlayedSeconds() >= limit || interrupts == 0) break;
    RunInterrupts(interrupts);
    if (GetSyncCounter() == count) break;
  }
  EnableDryRun(kDryRunOff);
  return seconds;
}

int FindDuration(halvex_module& m) {
  const int loops = m.settings.loops;
  if (m.durationLoops == loops) return HALVEX_OK;
  if (loops == HALVEX_LOOP_FOREVER) {
    m.duration = HALVEX_DURATION_NONE;
  } else if (loops == 1 && !m.subsongDurations.empty()) {
    // One pass: the first pass of the module's subsong, already followed.
    m.duration = m.subsongDurations[static_cast<size_t>(m.settings.subsong)];
  } else {
    double seconds = HALVEX_DURATION_NONE;
    if (int e = FollowSong(m, [&] {
          if (loops > 1) {
            seconds = SecondsToPasses(loops, kLongestSong * loops);
            if (seconds < 0) seconds = HALVEX_DURATION_TOO_LONG;
            return;
          }
          seconds = SecondsToFirstWrap();
          if (seconds < 0 && PlayedSeconds() > kLongestSong) seconds = HALVEX_DURATION_TOO_LONG;
        }))
      return e;
    m.duration = seconds;
  }
  m.durationLoops = loops;
  return HALVEX_OK;
}

// Where reading ends as the loops setting says, when that comes within
// `limit` seconds of the start; HALVEX_DURATION_NONE when it plays on past.
// One pass ends where halvex_duration says; more are followed only as far
// as the limit.
int FindDurationWithin(halvex_module& m, double limit, double& seconds) {
  seconds = HALVEX_DURATION_NONE;
  if (m.settings.loops == 1) {
    if (int e = FindDuration(m)) return e;
    if (m.duration >= 0 && m.duration <= limit) seconds = m.duration;
    return HALVEX_OK;
  }
  const int loops = m.settings.loops == HALVEX_LOOP_FOREVER ? 256 : m.settings.loops;
  return FollowSong(m, [&] {
    const double found = SecondsToPasses(loops, limit);
    if (found >= 0) seconds = found;
  });
}

// Each subsong's first pass, on a machine that nobody hears; the module's
// own subsong's is its duration when that was found for one pass.
int FindSubsongDurations(halvex_module& m) {
  if (!m.subsongDurations.empty()) return HALVEX_OK;
  const int known = m.durationLoops == 1 ? m.settings.subsong : -1;
  std::vector<double> lengths(static_cast<size_t>(m.facts.subsongs), HALVEX_DURATION_NONE);
  if (known >= 0 && known < m.facts.subsongs) lengths[static_cast<size_t>(known)] = m.duration;
  if (m.facts.subsongs > (known >= 0 ? 1 : 0)) {
    halvex_module scratch;
    scratch.settings = m.settings;
    scratch.bytes = m.bytes;
    if (int e = LoadOnNewMachine(scratch, nullptr, false)) return e;
    for (int i = 0; i < m.facts.subsongs; ++i) {
      if (i == known) continue;
      StartWithSettings(scratch, i);
      double seconds = SecondsToFirstWrap();
      if (seconds < 0 && PlayedSeconds() > kLongestSong) seconds = HALVEX_DURATION_TOO_LONG;
      lengths[static_cast<size_t>(i)] = seconds;
      StopPlayback();
    }
    Enter(m);
  }
  m.subsongDurations = std::move(lengths);
  return HALVEX_OK;
}

int ListRows(halvex_module& m, halvex_row_callback row, void* user) {
  bool ended = false, tooLong = false;
  double endAt = -1;
  int e = FollowSong(m, [&] {
    RowWatcher watch;
    for (;;) {
      const RowWatcher::Step step = watch.Next();
      if (step.kind != RowWatcher::kRow) {
        ended = step.kind == RowWatcher::kEnd;
        tooLong = step.kind == RowWatcher::kTooLong;
        endAt = step.seconds;
        break;
      }
      row(user, step.seconds, step.order, step.row);
    }
  });
  if (e == HALVEX_OK && m.durationLoops == 0 && m.settings.loops == 1) {
    // The rows end where the song first wraps: its duration.
    m.duration = ended ? endAt : tooLong ? HALVEX_DURATION_TOO_LONG : HALVEX_DURATION_NONE;
    m.durationLoops = 1;
  }
  return e;
}

bool HasChannel(const halvex_module* m, int channel) {
  return m != nullptr && channel >= 0 && channel < m->facts.channels && channel < static_cast<int>(m->muted.size());
}

// The module's machine with its song, current on this thread; false when
// there is none (never once a module is open).
bool EnterSong(const halvex_module* m) {
  if (m == nullptr || !m->machine) return false;
  Enter(*m);
  return true;
}

int RowsOf(halvex_module& m, int pattern) {
  if (pattern < 0 || pattern >= m.facts.patterns || pattern > 0xFFFF || !EnterSong(&m)) return 0;
  uint8_t cells[kPatternChannels * sizeof(PatternCell)];
  int rows = 0;
  constexpr int kMostRows = 1024;
  while (rows < kMostRows && GetPatternRow(static_cast<uint16_t>(pattern), static_cast<uint16_t>(rows), cells) != 0)
    ++rows;
  return rows;
}

void CopyText(char (&to)[4], const std::string& text) {
  std::memset(to, 0, sizeof to);
  std::memcpy(to, text.data(), text.size() < sizeof to - 1 ? text.size() : sizeof to - 1);
}

// Cells [first, first + count) of a row in tracker notation.
int CellsOf(halvex_module& m, int pattern, int row, int first, int count, halvex_cell* out) {
  // A refused count clears no more cells than a row can have.
  const int cleared = count < 0 ? 0 : (count > kMostRowChannels ? kMostRowChannels : count);
  std::memset(out, 0, sizeof *out * static_cast<size_t>(cleared));
  if (pattern < 0 || pattern > 0xFFFF || row < 0 || row > 0xFFFF || first < 0 || count < 0 ||
      first + count > kMostRowChannels)
    return HALVEX_ERROR_RANGE;
  if (!EnterSong(&m)) return HALVEX_ERROR_FAILED;
  PatternCell cells[kMostRowChannels];
  uint8_t raw[sizeof cells];
  PatternReader reader = StartPatternReader(static_cast<uint16_t>(pattern));
  for (;;) {
    if (ReadPatternCells(reader, raw, kMostRowChannels) == 0) return HALVEX_ERROR_RANGE;
    if (reader.row > row) break;
  }
  std::memcpy(cells, raw, sizeof cells);
  const auto format = static_cast<uint8_t>(m.facts.format);
  for (int i = 0; i < count; ++i) {
    const PatternCell& c = cells[first + i];
    CopyText(out[i].note, NoteText(c.note, format));
    CopyText(out[i].instrument, InstrumentText(c.instrument, format));
    CopyText(out[i].volume, VolumeText(c.volume, format));
    CopyText(out[i].effect, EffectText(c.effect, c.parameter, format));
  }
  return HALVEX_OK;
}

int VoicesSounding(halvex_module& m) {
  if (!EnterSong(&m) || !m.withSound) return 0;
  vpc::Gus* gus = m.machine->gus();
  int sounding = 0;
  for (int v = 0; v < gus->ActiveVoices(); ++v)
    if ((gus->VoiceState(v).control & vpc::gf1::kCtlStopped) == 0) ++sounding;
  return sounding;
}

}  // namespace

}  // namespace hx

using hx::Guarded;
using hx::SongFacts;

extern "C" {

const char* halvex_title(const halvex_module* module) { return hx::Text(module, &SongFacts::title); }
int halvex_format(const halvex_module* module) { return hx::Count(module, &SongFacts::format); }
const char* halvex_tracker(const halvex_module* module) { return hx::Text(module, &SongFacts::tracker); }
const char* halvex_message(const halvex_module* module) { return hx::Text(module, &SongFacts::message); }
int halvex_order_count(const halvex_module* module) { return hx::Count(module, &SongFacts::orders); }
int halvex_pattern_count(const halvex_module* module) { return hx::Count(module, &SongFacts::patterns); }
int halvex_patterns_played(const halvex_module* module) { return hx::Count(module, &SongFacts::patternsPlayed); }
int halvex_channel_count(const halvex_module* module) { return hx::Count(module, &SongFacts::channels); }
int halvex_used_channels(const halvex_module* module) { return hx::Count(module, &SongFacts::usedChannels); }
uint32_t halvex_card_memory(const halvex_module* module) { return module ? module->facts.cardMemory : 0; }
uint32_t halvex_module_bytes(const halvex_module* module) { return module ? module->facts.moduleBytes : 0; }

int halvex_instrument_count(const halvex_module* module) {
  return module ? static_cast<int>(module->facts.instruments.size()) : 0;
}

const char* halvex_instrument_name(const halvex_module* module, int instrument) {
  if (module == nullptr || instrument < 0 || instrument >= halvex_instrument_count(module)) return "";
  return module->facts.instruments[static_cast<size_t>(instrument)].c_str();
}

int halvex_sample_count(const halvex_module* module, int instrument) {
  if (module == nullptr || instrument < 0 || instrument >= halvex_instrument_count(module)) return 0;
  return static_cast<int>(module->facts.samples[static_cast<size_t>(instrument)].size());
}

const char* halvex_sample_name(const halvex_module* module, int instrument, int sample) {
  if (sample < 0 || sample >= halvex_sample_count(module, instrument)) return "";
  return module->facts.samples[static_cast<size_t>(instrument)][static_cast<size_t>(sample)].c_str();
}

double halvex_duration(halvex_module* module) {
  if (module == nullptr) return HALVEX_DURATION_NONE;
  if (Guarded([&]() -> int { return hx::FindDuration(*module); }) != HALVEX_OK) return HALVEX_DURATION_NONE;
  return module->duration;
}

double halvex_duration_within(halvex_module* module, double seconds) {
  if (module == nullptr || !(seconds >= 0)) return HALVEX_DURATION_NONE;
  double found = HALVEX_DURATION_NONE;
  if (Guarded([&]() -> int { return hx::FindDurationWithin(*module, seconds, found); }) != HALVEX_OK)
    return HALVEX_DURATION_NONE;
  return found;
}

int halvex_subsong_count(const halvex_module* module) { return module ? module->facts.subsongs : 0; }

double halvex_subsong_duration(halvex_module* module, int subsong) {
  if (module == nullptr || subsong < 0 || subsong >= module->facts.subsongs) return HALVEX_DURATION_NONE;
  if (Guarded([&]() -> int { return hx::FindSubsongDurations(*module); }) != HALVEX_OK) return HALVEX_DURATION_NONE;
  return module->subsongDurations[static_cast<size_t>(subsong)];
}

int halvex_get_card_fit(const halvex_module* module, halvex_card_fit* fit) {
  if (module == nullptr || fit == nullptr) return HALVEX_ERROR_ARGUMENT;
  *fit = module->facts.fit;
  return HALVEX_OK;
}

int halvex_module_sample_count(const halvex_module* module) { return module ? module->facts.moduleSamples : 0; }

int halvex_get_unsupported(const halvex_module* module, halvex_unsupported* unsupported) {
  if (module == nullptr || unsupported == nullptr) return HALVEX_ERROR_ARGUMENT;
  *unsupported = module->facts.unsupported;
  return HALVEX_OK;
}

int halvex_list_rows(halvex_module* module, halvex_row_callback row, void* user) {
  if (module == nullptr || row == nullptr) return HALVEX_ERROR_ARGUMENT;
  return Guarded([&]() -> int { return hx::ListRows(*module, row, user); });
}

int halvex_pattern_rows(halvex_module* module, int pattern) {
  if (module == nullptr) return 0;
  const int rows = Guarded([&]() -> int { return hx::RowsOf(*module, pattern); });
  return rows >= 0 ? rows : 0;
}

int halvex_pattern_cell(halvex_module* module, int pattern, int row, int channel, halvex_cell* cell) {
  if (module == nullptr || cell == nullptr) return HALVEX_ERROR_ARGUMENT;
  return Guarded([&]() -> int { return hx::CellsOf(*module, pattern, row, channel, 1, cell); });
}

int halvex_pattern_row(halvex_module* module, int pattern, int row, halvex_cell* cells, int channels) {
  if (module == nullptr || (cells == nullptr && channels > 0)) return HALVEX_ERROR_ARGUMENT;
  return Guarded([&]() -> int { return hx::CellsOf(*module, pattern, row, 0, channels, cells); });
}

int halvex_channel_level(halvex_module* module, int channel) {
  if (!hx::HasChannel(module, channel) || !hx::EnterSong(module)) return 0;
  return GetChannelLevel(static_cast<uint16_t>(channel));
}

int halvex_voices_in_use(halvex_module* module) {
  if (module == nullptr) return 0;
  return Guarded([&]() -> int { return hx::VoicesSounding(*module); });
}

int halvex_set_mute(halvex_module* module, int channel, int muted) {
  if (module == nullptr) return HALVEX_ERROR_ARGUMENT;
  if (!hx::HasChannel(module, channel)) return HALVEX_ERROR_RANGE;
  module->muted[static_cast<size_t>(channel)] = muted != 0;
  if (hx::EnterSong(module)) hx::ApplyMutes(*module);
  return HALVEX_OK;
}

int halvex_set_solo(halvex_module* module, int channel) {
  if (module == nullptr) return HALVEX_ERROR_ARGUMENT;
  if (channel != -1 && !hx::HasChannel(module, channel)) return HALVEX_ERROR_RANGE;
  module->solo = channel;
  if (hx::EnterSong(module)) hx::ApplyMutes(*module);
  return HALVEX_OK;
}

int halvex_is_muted(halvex_module* module, int channel) {
  if (!hx::HasChannel(module, channel)) return 0;
  return module->solo >= 0 ? channel != module->solo : module->muted[static_cast<size_t>(channel)];
}

}  // extern "C"

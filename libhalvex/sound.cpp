// The module's sound: playback on its machine, read in frames at the card's
// rate or converted to another, and the moves within the song.
#ifndef HALVEX_NO_RESAMPLER
#include <samplerate.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libhalvex/guard.h"
#include "libhalvex/module.h"
#include "libhalvex/module_setup.h"
#include "player/player.h"

namespace hx {

namespace {

constexpr int kCardRate = vpc::Gus::kOutputRate;
constexpr int kLowestRate = 1000, kHighestRate = 384000;

int LoopTarget(const halvex_settings& s) { return s.loops == HALVEX_LOOP_FOREVER ? 256 : s.loops; }

// Songs that play once end after an hour at the most, as a render does;
// more passes may take up to 255 hours; forever has no limit.
double TimeLimit(const halvex_settings& s) {
  if (s.loops == HALVEX_LOOP_FOREVER) return INFINITY;
  return kLongestSong * (s.loops == 1 ? 1 : 255);
}

double PlayingSeconds(const halvex_module& m) {
  return static_cast<double>(m.machine->Now() - m.playStart) / 1e9;
}

size_t Queued(const halvex_module& m) { return (m.queue.size() - m.queueRead) / 2; }

// The player's place now, from the output frame of the present on.
void NotePlace(halvex_module& m) {
  halvex_position p{};
  p.order = GetCurrentOrder();
  p.pattern = GetCurrentPattern();
  p.row = GetCurrentRow();
  p.speed = GetSpeed();
  p.tempo = GetTempo();
  p.loops = GetLoopCount();
  m.places.push_back({vpc::Gus::OutputFrameAt(m.machine->Now()), p});
}

void DropQueue(halvex_module& m) {
  m.queue.clear();
  m.queueRead = 0;
  m.resampler.Reset();
}

// Places of frames handed out before the last one are not needed again.
void PrunePlaces(halvex_module& m) {
  const uint64_t next = m.keepFrom + m.framesOut;
  const uint64_t heard = next > m.keepFrom ? next - 1 : next;
  while (m.places.size() > 1 && m.places[1].frame <= heard) m.places.pop_front();
}

// Frames handed out leave the queue's front now and then.
void Compact(halvex_module& m) {
  PrunePlaces(m);
  if (m.queueRead > 0 && m.queueRead * 2 >= m.queue.size()) {
    m.queue.erase(m.queue.begin(), m.queue.begin() + static_cast<std::ptrdiff_t>(m.queueRead));
    m.queueRead = 0;
  }
}

// The end: playback stops, and the card's sound up to then is heard, as at
// the end of a program. The song stays loaded for the displays. A song that
// ended (rather than ran out of time) lasts to the tick where it ended, to
// the frame, as its duration says: the sound made after it is left out.
void Finish(halvex_module& m, bool ended) {
  StopPlayback();
  m.machine->gus()->FlushAudio();
  m.stage = Stage::kEnded;
  if (!ended) return;
  const uint16_t rate = GetInterruptRate() ? GetInterruptRate() : 1250;
  const uint64_t length = static_cast<uint64_t>(std::llround(static_cast<double>(m.endTick) / rate * kCardRate));
  const uint64_t made = m.keepFrom - m.liveFrame + m.framesOut + Queued(m);
  if (m.keepFrom >= m.liveFrame && made > length) {
    const size_t over = static_cast<size_t>(std::min<uint64_t>(made - length, Queued(m)));
    m.queue.resize(m.queue.size() - 2 * over);
  }
}

// The machine on to the song's next tick (where alone it can end), and a
// little past it; `tick` becomes that tick's count of interrupts. Without a
// tick to come within the second, a second passes.
void ToNextTick(uint32_t& tick) {
  const uint32_t interrupts = GetInterruptsToTick();
  const uint16_t rate = GetInterruptRate() ? GetInterruptRate() : 1250;
  const double period = 1e6 / rate;
  if (interrupts == 0 || interrupts * period > 1e6) {
    BiosWait(0x000F, 0x4240);  // 1 000 000 microseconds
    return;
  }
  const uint32_t wait = static_cast<uint32_t>(std::ceil(interrupts * period + period / 4));
  const uint32_t before = GetSyncCounter();
  BiosWait(static_cast<uint16_t>(wait >> 16), static_cast<uint16_t>(wait & 0xFFFF));
  tick = before + interrupts;
}

// One step of playback, as a render makes it: the song's end is looked for,
// then the machine runs on to the next tick.
void Step(halvex_module& m) {
  const bool ended = m.end->Reached();
  if (ended || PlayingSeconds(m) >= TimeLimit(m.settings)) {
    Finish(m, ended);
    return;
  }
  ToNextTick(m.endTick);
  NotePlace(m);
}

// Plays on until `frames` frames wait in the queue or the song has ended.
void Produce(halvex_module& m, size_t frames) {
  while (m.stage == Stage::kPlaying && Queued(m) < frames) Step(m);
}

// Playback on a machine of its own that was loaded for it, from the top.
int PlayFromTheTop(halvex_module& m) {
  if (int e = LoadOnNewMachine(m, nullptr, true)) return e;
  // What the load's time held is left out; the output stage heard it.
  m.machine->gus()->FlushAudio();
  m.liveFrame = m.keepFrom = m.heard;
  m.end.emplace(LoopTarget(m.settings));
  StartWithSettings(m);
  ApplyMutes(m);
  ApplyMasterVolume(m);
  m.playStart = m.machine->Now();
  m.endTick = GetSyncCounter();
  m.stage = Stage::kPlaying;
  m.framesOut = 0;
  m.places.clear();
  NotePlace(m);
  return HALVEX_OK;
}

template <typename Sample>
void Put(const int16_t* stereo, size_t frames, int channels, Sample* out);

template <>
void Put<int16_t>(const int16_t* stereo, size_t frames, int channels, int16_t* out) {
  if (channels == 2) {
    std::memcpy(out, stereo, frames * 2 * sizeof(int16_t));
    return;
  }
  for (size_t i = 0; i < frames; ++i) out[i] = static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
}

template <>
void Put<float>(const int16_t* stereo, size_t frames, int channels, float* out) {
  constexpr float kScale = 1.0f / 32768.0f;
  if (channels == 2) {
    for (size_t i = 0; i < frames * 2; ++i) out[i] = stereo[i] * kScale;
    return;
  }
  for (size_t i = 0; i < frames; ++i) out[i] = (stereo[2 * i] + stereo[2 * i + 1]) * (0.5f * kScale);
}

// The card's frames as they come.
template <typename Sample>
long ReadCardRate(halvex_module& m, int channels, Sample* out, size_t frames) {
  Produce(m, frames);
  const size_t n = std::min(frames, Queued(m));
  Put(m.queue.data() + m.queueRead, n, channels, out);
  m.queueRead += 2 * n;
  m.framesOut += n;
  Compact(m);
  return static_cast<long>(n);
}

#ifndef HALVEX_NO_RESAMPLER
// Card frames converted at a time for other rates.
constexpr size_t kConvertFrames = 4096;

void PutConverted(const float* stereo, size_t frames, int channels, int16_t* out) {
  if (channels == 2) {
    src_float_to_short_array(stereo, out, static_cast<int>(frames * 2));
    return;
  }
  std::vector<float> mono(frames);
  for (size_t i = 0; i < frames; ++i) mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
  src_float_to_short_array(mono.data(), out, static_cast<int>(frames));
}

void PutConverted(const float* stereo, size_t frames, int channels, float* out) {
  if (channels == 2) {
    for (size_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(stereo[i], -1.0f, 1.0f);
    return;
  }
  for (size_t i = 0; i < frames; ++i) out[i] = std::clamp((stereo[2 * i] + stereo[2 * i + 1]) * 0.5f, -1.0f, 1.0f);
}

// Converts more of the card's frames; false when nothing is left to convert.
bool Convert(halvex_module& m, int rate) {
  Resampler& r = m.resampler;
  if (r.drained) return false;
  Produce(m, kConvertFrames);
  const size_t n = std::min(kConvertFrames, Queued(m));
  r.in.resize(n * 2);
  src_short_to_float_array(m.queue.data() + m.queueRead, r.in.data(), static_cast<int>(n * 2));
  m.queueRead += 2 * n;
  m.framesOut += n;
  Compact(m);
  const double ratio = static_cast<double>(rate) / kCardRate;
  SRC_DATA d{};
  d.data_in = r.in.data();
  d.input_frames = static_cast<long>(n);
  d.src_ratio = ratio;
  d.end_of_input = n == 0 ? 1 : 0;
  if (n == 0) r.drained = true;
  // What is left of the last conversion moves to the front.
  r.out.erase(r.out.begin(), r.out.begin() + static_cast<std::ptrdiff_t>(r.outRead * 2));
  r.outFrames -= r.outRead;
  r.outRead = 0;
  do {
    const size_t room = static_cast<size_t>(static_cast<double>(d.input_frames) * ratio) + 256;
    r.out.resize((r.outFrames + room) * 2);
    d.data_out = r.out.data() + r.outFrames * 2;
    d.output_frames = static_cast<long>(room);
    if (src_process(static_cast<SRC_STATE*>(r.state), &d) != 0) throw std::runtime_error("resampler");
    r.outFrames += static_cast<size_t>(d.output_frames_gen);
    d.data_in += d.input_frames_used * 2;
    d.input_frames -= d.input_frames_used;
  } while (d.input_frames > 0 || (r.drained && d.output_frames_gen > 0));
  r.out.resize(r.outFrames * 2);
  return true;
}

template <typename Sample>
long ReadConverted(halvex_module& m, int rate, int channels, Sample* out, size_t frames) {
  Resampler& r = m.resampler;
  if (r.state == nullptr || r.rate != rate) {
    r.Reset();
    int error = 0;
    r.state = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
    if (r.state == nullptr) return -HALVEX_ERROR_RATE;
    r.rate = rate;
  }
  size_t done = 0;
  while (done < frames) {
    if (r.outRead == r.outFrames && !Convert(m, rate)) break;
    const size_t n = std::min(frames - done, r.outFrames - r.outRead);
    PutConverted(r.out.data() + r.outRead * 2, n, channels, out + done * static_cast<size_t>(channels));
    r.outRead += n;
    done += n;
  }
  return static_cast<long>(done);
}

#endif

template <typename Sample>
long Read(halvex_module* m, int rate, int channels, Sample* out, size_t frames) {
  if (m == nullptr || (out == nullptr && frames > 0) || (channels != 1 && channels != 2))
    return -HALVEX_ERROR_ARGUMENT;
  if (rate < kLowestRate || rate > kHighestRate) return -HALVEX_ERROR_RATE;
  return GuardedCount([&]() -> long {
    if (m->stage == Stage::kLoaded || m->stage == Stage::kFollowed) {
      if (int e = PlayFromTheTop(*m)) return -e;
    }
    Enter(*m);
    if (rate == kCardRate) {
      m->resampler.Reset();
      return ReadCardRate(*m, channels, out, frames);
    }
#ifdef HALVEX_NO_RESAMPLER
    return -HALVEX_ERROR_RATE;
#else
    return ReadConverted(*m, rate, channels, out, frames);
#endif
  });
}

// Playing, from wherever the song stood: a song that ended (or was only
// followed) starts again on a fresh machine.
int EnsurePlaying(halvex_module& m) {
  if (m.stage != Stage::kPlaying) {
    if (int e = PlayFromTheTop(m)) return e;
  }
  Enter(m);
  return HALVEX_OK;
}

// The sound made during a move is thrown away; reading goes on from the
// frame the move landed on.
void Landed(halvex_module& m) {
  DropQueue(m);
  m.keepFrom = vpc::Gus::OutputFrameAt(m.machine->Now());
  m.framesOut = 0;
  m.places.clear();
  NotePlace(m);
}

// A seek runs the song on as reading would, without its sound: it lands on
// the same steps, and what follows is what a read from the start gives
// there. A seek back starts again from the top, on a fresh machine.
int SeekSeconds(halvex_module& m, double target) {
  // The time played is read from the clock: the player's own count would
  // cost the machine time, and what follows would not be what a read gives.
  // A time within the card timer's last interrupt is where the song is: no
  // seek back for it.
  constexpr double kOneInterrupt = 1.0 / 1250;
  if (m.stage == Stage::kPlaying && target + kOneInterrupt < PlayingSeconds(m)) m.stage = Stage::kEnded;
  const bool fromTheTop = m.stage != Stage::kPlaying;
  if (int e = EnsurePlaying(m)) return e;
  // At the start already: nothing to pass over.
  if (fromTheTop && PlayingSeconds(m) >= target) return HALVEX_OK;
  m.keepFrom = UINT64_MAX;
  DropQueue(m);
  while (m.stage == Stage::kPlaying && PlayingSeconds(m) < target) Step(m);
  Landed(m);
  return HALVEX_OK;
}

}  // namespace

Resampler::~Resampler() { Reset(); }

void Resampler::Reset() {
#ifndef HALVEX_NO_RESAMPLER
  if (state != nullptr) src_delete(static_cast<SRC_STATE*>(state));
#endif
  state = nullptr;
  rate = 0;
  drained = false;
  in.clear();
  out.clear();
  outRead = outFrames = 0;
}

void StartWithSettings(const halvex_module& m, int subsong) {
  // The player program's output level for the song.
  SetSongOutputLevel(*m.machine, m.settings.gain_db);
  const int amplification = m.settings.amplification;
  StartSong(static_cast<uint16_t>(subsong < 0 ? m.settings.subsong : subsong),
            amplification == HALVEX_AMPLIFICATION_AUTO ? 0xFF : static_cast<uint8_t>(amplification),
            static_cast<int8_t>(m.settings.stereo_separation));
}

void ApplyMasterVolume(const halvex_module& m) {
  if (m.masterVolume >= 0) SetMasterVolume(static_cast<uint16_t>(m.masterVolume));
}

void ApplyMutes(const halvex_module& m) {
  for (int ch = 0; ch < static_cast<int>(m.muted.size()); ++ch) {
    const bool off = m.solo >= 0 ? ch != m.solo : m.muted[static_cast<size_t>(ch)];
    SetChannelMute(static_cast<uint16_t>(ch), off ? 1 : 0);
  }
}

}  // namespace hx

using hx::Guarded;
using hx::Stage;

extern "C" {

long halvex_read_s16(halvex_module* module, int rate, int channels, int16_t* buffer, size_t frames) {
  return hx::Read(module, rate, channels, buffer, frames);
}

long halvex_read_float(halvex_module* module, int rate, int channels, float* buffer, size_t frames) {
  return hx::Read(module, rate, channels, buffer, frames);
}

int halvex_get_position(halvex_module* module, halvex_position* position) {
  if (module == nullptr || position == nullptr) return HALVEX_ERROR_ARGUMENT;
  *position = halvex_position{};
  if (module->stage != Stage::kPlaying && module->stage != Stage::kEnded) return HALVEX_OK;
  // The place of the last frame handed out.
  hx::PrunePlaces(*module);
  if (!module->places.empty()) *position = module->places.front().position;
  const uint64_t frame = module->keepFrom - module->liveFrame + module->framesOut;
  position->seconds = static_cast<double>(frame) / vpc::Gus::kOutputRate;
  return HALVEX_OK;
}

int halvex_seek_seconds(halvex_module* module, double seconds) {
  if (module == nullptr || !(seconds >= 0) || !std::isfinite(seconds)) return HALVEX_ERROR_ARGUMENT;
  return Guarded([&]() -> int { return hx::SeekSeconds(*module, seconds); });
}

int halvex_seek_order(halvex_module* module, int order) {
  if (module == nullptr) return HALVEX_ERROR_ARGUMENT;
  if (order < 0 || order >= module->facts.orders) return HALVEX_ERROR_RANGE;
  return Guarded([&]() -> int {
    if (int e = hx::EnsurePlaying(*module)) return e;
    JumpToOrder(static_cast<uint16_t>(order));
    hx::Landed(*module);
    return HALVEX_OK;
  });
}

int halvex_set_loops(halvex_module* module, int loops) {
  if (module == nullptr || (loops != HALVEX_LOOP_FOREVER && (loops < 1 || loops > 255))) return HALVEX_ERROR_ARGUMENT;
  module->settings.loops = loops;
  if (module->end) module->end.emplace(hx::LoopTarget(module->settings));
  return HALVEX_OK;
}

int halvex_master_volume(halvex_module* module) {
  if (module == nullptr) return 0;
  if (module->masterVolume >= 0 || !module->machine) return module->masterVolume >= 0 ? module->masterVolume : 64;
  hx::Enter(*module);
  return GetMasterVolume();
}

int halvex_set_master_volume(halvex_module* module, int volume) {
  if (module == nullptr || volume < 0 || volume > 64) return HALVEX_ERROR_ARGUMENT;
  module->masterVolume = volume;
  if (module->machine) {
    hx::Enter(*module);
    hx::ApplyMasterVolume(*module);
  }
  return HALVEX_OK;
}

}  // extern "C"

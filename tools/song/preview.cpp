// A quick mix of a module: rows and ticks as the player steps them (speed,
// tempo at 2 x tempo / 5 ticks a second, breaks, jumps, loops), periods and
// card frequencies as the player computes them, and the effects the song
// uses, approximated. Only for listening and level checks; the module's
// bytes never depend on it.
#include "tools/song/preview.h"

#include "tools/song/file_out.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace song {

namespace {

constexpr double kOutputRate = 44100.0;

struct Voice {
  int instrument = -1;  // 0-based
  bool on = false;
  double pos = 0;
  double period = 0;    // the sounding period (slides change it)
  double target = 0;    // tone portamento target
  double offset = 0;    // vibrato or arpeggio offset to the period
  int volume = 0;       // 0..64
  int tremolo = 0;      // added to the volume on inside ticks
  double pan = 0.5;     // 0 left .. 1 right
  uint8_t command = 0;  // this row's effect letter number and parameter
  uint8_t info = 0;
  uint8_t memory[27] = {};  // last nonzero parameter per letter
  int vibPos = 0, tremPos = 0, retrig = 0;
  bool delayed = false;  // a note delayed to a later tick
  s3m::Cell pending;
};

double PeriodOf(uint8_t note, uint32_t rate) {
  int octave = note >> 4, semitone = note & 15;
  double factor = static_cast<double>(0x20AB000u / std::max<uint32_t>(rate, 1));
  double table = std::round(1712.0 * std::pow(2.0, -semitone * 64 / 768.0));
  return std::floor(std::floor(factor * table / 256.0) / std::pow(2.0, octave));
}

// Samples of the stored data played per output frame for a period.
double StepOf(double period) {
  if (period < 4) period = 4;
  return std::floor(327680.0 / std::floor(period)) / 1024.0;
}

class Mixer {
 public:
  explicit Mixer(const s3m::Module& m) : m_(m) {
    speed_ = m.initialSpeed;
    tempo_ = m.initialTempo;
    global_ = m.globalVolume;
    for (int c = 0; c < 32; ++c) {
      int pan = (m.panning[c] & 0x20) ? (m.panning[c] & 15) : ((m.channelSettings[c] & 8) ? 12 : 3);
      v_[c].pan = pan / 15.0;
    }
    for (uint8_t o : m.orders) {
      if (o == 255) break;
      if (o != 254) orders_.push_back(o);
    }
  }

  void Render(double seconds, std::vector<int16_t>* out, PreviewStats* stats) {
    const size_t frames = static_cast<size_t>(seconds * kOutputRate);
    out->assign(frames * 2, 0);
    double untilTick = 0;
    tick_ = speed_ - 1;  // the first row starts on the first tick
    for (size_t f = 0; f < frames; ++f) {
      if (untilTick <= 0) {
        Tick();
        untilTick += kOutputRate / std::max(1, tempo_ * 2 / 5);
      }
      untilTick -= 1;
      double l = 0, r = 0;
      for (Voice& v : v_) {
        if (!v.on || v.instrument < 0 || v.instrument >= static_cast<int>(m_.instruments.size())) continue;
        const s3m::Instrument& ins = m_.instruments[static_cast<size_t>(v.instrument)];
        const size_t end = ins.loop ? ins.loopEnd : ins.data.size();
        if (v.pos >= static_cast<double>(end)) {
          if (ins.loop && ins.loopEnd > ins.loopStart) {
            v.pos -= static_cast<double>(ins.loopEnd - ins.loopStart) *
                     std::floor((v.pos - ins.loopStart) / static_cast<double>(ins.loopEnd - ins.loopStart));
          } else {
            v.on = false;
            continue;
          }
        }
        size_t i = static_cast<size_t>(v.pos);
        double frac = v.pos - static_cast<double>(i);
        double a = ins.data[i] - 128.0;
        double b = (i + 1 < end ? ins.data[i + 1] : (ins.loop ? ins.data[ins.loopStart] : 128)) - 128.0;
        double s = (a + (b - a) * frac) / 128.0;
        int vol = std::clamp(v.volume + v.tremolo, 0, 64);
        double g = vol / 64.0 * global_ / 64.0 * 0.3;
        l += s * g * std::sqrt(1.0 - v.pan);
        r += s * g * std::sqrt(v.pan);
        v.pos += StepOf(v.period + v.offset);
      }
      Put(out, f * 2, l, stats);
      Put(out, f * 2 + 1, r, stats);
    }
    stats->seconds = seconds;
  }

 private:
  static void Put(std::vector<int16_t>* out, size_t at, double x, PreviewStats* stats) {
    double v = std::round(x * 32767.0);
    if (v > 32767 || v < -32767) ++stats->clipped;
    v = std::clamp(v, -32767.0, 32767.0);
    stats->peak = std::max(stats->peak, static_cast<int>(std::fabs(v)));
    (*out)[at] = static_cast<int16_t>(v);
  }

  uint8_t Param(Voice& v, uint8_t command, uint8_t info) {
    if (command > 26) return info;
    if (info != 0) v.memory[command] = info;
    return v.memory[command];
  }

  void Strike(Voice& v, const s3m::Cell& c) {
    if (c.instrument != 0 && c.instrument <= m_.instruments.size()) {
      v.instrument = c.instrument - 1;
      v.volume = m_.instruments[static_cast<size_t>(v.instrument)].volume;
    }
    if (c.note < 0xFE && v.instrument >= 0) {
      const s3m::Instrument& ins = m_.instruments[static_cast<size_t>(v.instrument)];
      double p = PeriodOf(c.note, ins.c2Rate);
      bool porta = c.command == s3m::Cmd('G') || c.command == s3m::Cmd('L');
      if (porta && v.on) {
        v.target = p;
      } else {
        v.period = v.target = p;
        v.pos = 0;
        v.on = true;
        v.vibPos = v.tremPos = 0;
        if (c.command == s3m::Cmd('O')) v.pos = Param(v, c.command, c.info) * 256.0;
      }
    } else if (c.note == 0xFE) {
      v.on = false;
    }
    if (c.volume <= 64) v.volume = c.volume;
  }

  void Tick() {
    if (++tick_ >= speed_) {
      tick_ = 0;
      Row();
      return;
    }
    for (Voice& v : v_) InsideTick(v);
  }

  void InsideTick(Voice& v) {
    const uint8_t cmd = v.command;
    const uint8_t p = v.info;
    const int x = p >> 4, y = p & 15;
    v.offset = 0;
    v.tremolo = 0;
    switch (cmd + 'A' - 1) {
      case 'D':
        if (y == 0xF || x == 0xF) break;  // fine slides act on the row
        if (y) v.volume = std::max(0, v.volume - y);
        else v.volume = std::min(64, v.volume + x);
        break;
      case 'E':
        if (p < 0xE0) v.period += p * 4;
        break;
      case 'F':
        if (p < 0xE0) v.period = std::max(4.0, v.period - p * 4);
        break;
      case 'G':
        if (v.period < v.target) v.period = std::min(v.target, v.period + p * 4);
        else v.period = std::max(v.target, v.period - p * 4);
        break;
      case 'H':
      case 'U':
        v.vibPos = (v.vibPos + x * 4) & 255;
        v.offset = std::sin(v.vibPos * 2 * M_PI / 256) * 256 * y / (cmd == s3m::Cmd('H') ? 32.0 : 128.0);
        break;
      case 'R':
        v.tremPos = (v.tremPos + x * 4) & 255;
        v.tremolo = static_cast<int>(std::sin(v.tremPos * 2 * M_PI / 256) * 256 * y / 64);
        break;
      case 'J': {
        int phase = tick_ % 3;
        int semis = phase == 0 ? 0 : (phase == 1 ? y : x);
        if (v.period > 0) v.offset = v.period * (std::pow(2.0, -semis / 12.0) - 1.0);
        break;
      }
      case 'Q':
        if (++v.retrig >= std::max(1, y)) {
          v.retrig = 0;
          v.pos = 0;
          v.on = true;
        }
        break;
      case 'S':
        if (x == 0xC && y != 0 && tick_ >= y) v.volume = 0;
        if (x == 0xD && v.delayed && tick_ >= y) {
          v.delayed = false;
          Strike(v, v.pending);
        }
        break;
      default: break;
    }
  }

  void Row() {
    if (orders_.empty()) return;
    if (order_ >= orders_.size()) order_ = 0;
    const uint8_t pat = orders_[order_];
    const std::vector<s3m::Cell> empty;
    const auto& rows = pat < m_.patterns.size() ? m_.patterns[pat].rows : std::vector<std::vector<s3m::Cell>>{};
    const auto& cells = row_ < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(row_)] : empty;
    int jumpOrder = -1, breakRow = -1, loopTo = -1;
    for (Voice& v : v_) v.command = 0, v.info = 0, v.offset = 0, v.tremolo = 0;
    for (const s3m::Cell& c : cells) {
      Voice& v = v_[c.channel & 31];
      const uint8_t p = c.command ? Param(v, c.command, c.info) : 0;
      v.command = c.command;
      v.info = p;
      if (c.command != s3m::Cmd('Q')) v.retrig = 0;
      const int x = p >> 4, y = p & 15;
      if (c.command == s3m::Cmd('S') && x == 0xD && (c.note != s3m::kNoNote || c.instrument)) {
        v.delayed = true;
        v.pending = c;
        v.pending.command = 0;
      } else {
        Strike(v, c);
      }
      switch (c.command + 'A' - 1) {
        case 'A':
          if (p) speed_ = p;
          break;
        case 'T':
          if (p > 32) tempo_ = p;
          break;
        case 'B': jumpOrder = p; break;
        case 'C': breakRow = x * 10 + y; break;
        case 'V': global_ = std::min<int>(p, 64); break;
        case 'X': v.pan = std::min<int>(p, 0x80) / 128.0; break;
        case 'D':
          if (y == 0xF && x) v.volume = std::min(64, v.volume + x);
          else if (x == 0xF && y) v.volume = std::max(0, v.volume - y);
          break;
        case 'E':
          if (p >= 0xE0) v.period += (p >= 0xF0 ? 4 : 1) * y;
          break;
        case 'F':
          if (p >= 0xE0) v.period -= (p >= 0xF0 ? 4 : 1) * y;
          break;
        case 'S':
          if (x == 8) v.pan = y / 15.0;
          if (x == 0xB) {
            int ch = c.channel & 31;
            if (y == 0) loopRow_[ch] = row_;
            else if (loopCount_[ch] == 0) loopCount_[ch] = y, loopTo = loopRow_[ch];
            else if (--loopCount_[ch] != 0) loopTo = loopRow_[ch];
          }
          break;
        default: break;
      }
    }
    if (loopTo >= 0) {
      row_ = loopTo;
    } else if (jumpOrder >= 0 || breakRow >= 0) {
      order_ = jumpOrder >= 0 ? static_cast<size_t>(jumpOrder) : order_ + 1;
      row_ = breakRow >= 0 ? std::min(breakRow, 63) : 0;
    } else if (++row_ > 63) {
      row_ = 0;
      ++order_;
    }
  }

  const s3m::Module& m_;
  std::vector<uint8_t> orders_;
  Voice v_[32];
  int speed_, tempo_, global_;
  int tick_ = 0;
  size_t order_ = 0;
  int row_ = 0;
  int loopRow_[32] = {}, loopCount_[32] = {};
};

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

std::vector<int16_t> RenderPreview(const s3m::Module& module, double seconds, PreviewStats* stats) {
  std::vector<int16_t> out;
  *stats = PreviewStats{};
  Mixer mixer(module);
  mixer.Render(seconds, &out, stats);
  return out;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& frames, std::string* error) {
  std::vector<uint8_t> f = {'R', 'I', 'F', 'F'};
  const uint32_t bytes = static_cast<uint32_t>(frames.size() * 2);
  Put32(f, 36 + bytes);
  for (char c : std::string("WAVEfmt ")) f.push_back(static_cast<uint8_t>(c));
  Put32(f, 16);
  f.insert(f.end(), {1, 0, 2, 0});
  Put32(f, 44100);
  Put32(f, 44100 * 4);
  f.insert(f.end(), {4, 0, 16, 0});
  for (char c : std::string("data")) f.push_back(static_cast<uint8_t>(c));
  Put32(f, bytes);
  for (int16_t s : frames) {
    f.push_back(static_cast<uint8_t>(s & 0xFF));
    f.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return WriteWholeFile(path, f, error);
}

}  // namespace song

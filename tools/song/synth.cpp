// Instrument synthesis: drums from swept sines, noise and metallic square
// clusters; pitched sounds from harmonics summed one by one (so loops are
// exactly periodic and nothing folds back above the sample's Nyquist limit).
//
// All arithmetic is on integers. Signals are Q15 (32767 is full scale) in
// 32- or 64-bit variables, gains and envelopes are Q16 (65536 is 1.0).
#include "tools/song/synth.h"

#include <algorithm>
#include <cstdlib>

namespace song {

namespace {

constexpr int64_t kOne = 65536;  // 1.0 in Q16

// ---------------------------------------------------------------- sine table

// 4096 steps per turn, Q15, one guard entry. Built from the Taylor series of
// sin on a quarter turn in Q30 integers.
int32_t SineTable[4097];
bool sineReady = false;

void InitSine() {
  if (sineReady) return;
  constexpr int64_t kHalfPiQ30 = 1686629713;  // pi / 2 in Q30
  int32_t quarter[1025];
  for (int i = 0; i <= 1024; ++i) {
    int64_t x = kHalfPiQ30 * i / 1024;
    int64_t x2 = (x * x) >> 30;
    int64_t term = x;
    int64_t sum = x;
    for (int k = 1; k <= 7; ++k) {
      term = -((term * x2) >> 30) / ((2 * k) * (2 * k + 1));
      sum += term;
    }
    int64_t v = (sum + (1 << 14)) >> 15;
    quarter[i] = static_cast<int32_t>(std::min<int64_t>(v, 32767));
  }
  for (int i = 0; i < 4096; ++i) {
    int q = i / 1024, r = i % 1024;
    int32_t v;
    switch (q) {
      case 0: v = quarter[r]; break;
      case 1: v = quarter[1024 - r]; break;
      case 2: v = -quarter[r]; break;
      default: v = -quarter[1024 - r]; break;
    }
    SineTable[i] = v;
  }
  SineTable[4096] = SineTable[0];
  sineReady = true;
}

// sin of a phase given in 2^-32 turns, Q15, linearly interpolated.
inline int32_t Sine(uint32_t phase) {
  uint32_t i = phase >> 20;
  int32_t frac = static_cast<int32_t>((phase >> 4) & 0xFFFF);
  int32_t a = SineTable[i], b = SineTable[i + 1];
  return a + static_cast<int32_t>((static_cast<int64_t>(b - a) * frac) >> 16);
}

uint64_t ISqrt(uint64_t v) {
  if (v == 0) return 0;
  uint64_t r = 0;
  uint64_t bit = uint64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

// Phase increment for a frequency in millihertz at a sample rate.
uint32_t PhaseStep(int64_t milliHz, int64_t rate) { return static_cast<uint32_t>(((milliHz << 32) / 1000) / rate); }

// ---------------------------------------------------------------- parameters

class Params {
 public:
  Params(const InstrumentDef& def, std::string* error) : def_(def), error_(error) {}

  int64_t Num(const std::string& key, int64_t fallback, int64_t lo, int64_t hi) {
    used_.push_back(key);
    auto it = def_.params.find(key);
    if (it == def_.params.end()) return fallback;
    char* end = nullptr;
    long long v = std::strtoll(it->second.c_str(), &end, 10);
    if (it->second.empty() || *end != 0 || v < lo || v > hi) {
      Fail(key + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
      return fallback;
    }
    return v;
  }
  std::string Word(const std::string& key, const std::string& fallback) {
    used_.push_back(key);
    auto it = def_.params.find(key);
    return it == def_.params.end() ? fallback : it->second;
  }
  void Fail(const std::string& message) {
    if (ok_) *error_ = "instrument " + def_.name + ": " + message;
    ok_ = false;
  }
  // Reports parameters the kind does not know (usually a typing slip).
  bool Finish() {
    for (const auto& [key, value] : def_.params) {
      if (std::find(used_.begin(), used_.end(), key) == used_.end()) Fail("unknown parameter " + key);
    }
    return ok_;
  }

 private:
  const InstrumentDef& def_;
  std::string* error_;
  std::vector<std::string> used_;
  bool ok_ = true;
};

// ---------------------------------------------------------------- helpers

struct Noise {
  uint32_t state;
  explicit Noise(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
  int32_t Next() {  // Q15, uniform
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<int32_t>(state >> 16) - 32768;
  }
};

// One-pole low-pass with its coefficient from a corner frequency (Q16).
struct OnePole {
  int64_t a = kOne;
  int64_t y = 0;
  void Set(int64_t hz, int64_t rate) {
    // a = w / (1 + w) with w = 2 pi fc / fs, a fair match below fs / 4.
    int64_t w = 2 * 314159 * hz / 100000;  // 2 pi fc, in Hz units
    a = w * kOne / (rate + w);
  }
  int64_t Low(int64_t x) {
    y += ((x - y) * a) >> 16;
    return y;
  }
  int64_t High(int64_t x) { return x - Low(x); }
};

// (1 - t / span)^power in Q16 for 0 <= t <= span, 0 after.
int64_t FallCurve(int64_t t, int64_t span, int power) {
  if (span <= 0 || t >= span) return 0;
  int64_t u = kOne - t * kOne / span;
  int64_t v = kOne;
  for (int i = 0; i < power; ++i) v = (v * u) >> 16;
  return v;
}

// Q15 soft saturation of a Q15 value scaled by drive / 100.
int32_t Saturate(int64_t x, int64_t drive) {
  int64_t v = x * drive / 100;
  if (v > 32767) v = 32767;
  if (v < -32767) v = -32767;
  // 1.5 v - 0.5 v^3 keeps the slope 0 at full scale.
  int64_t v3 = (((v * v) >> 15) * v) >> 15;
  return static_cast<int32_t>((3 * v - v3) / 2);
}

// Scales the signal so that its peak reaches `level` percent of full scale
// and stores it as unsigned 8-bit.
std::vector<uint8_t> ToUnsigned8(const std::vector<int64_t>& s, int64_t level) {
  int64_t peak = 1;
  for (int64_t v : s) peak = std::max<int64_t>(peak, v < 0 ? -v : v);
  std::vector<uint8_t> out(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    int64_t num = s[i] * 127 * level * 2;
    int64_t den = peak * 100 * 2;
    // Round to nearest, halves away from zero.
    int64_t q = num >= 0 ? (num + peak * 100) / den : -((-num + peak * 100) / den);
    out[i] = static_cast<uint8_t>(std::clamp<int64_t>(128 + q, 1, 255));
  }
  return out;
}

int64_t MsToSamples(int64_t ms, int64_t rate) { return ms * rate / 1000; }

// ---------------------------------------------------------------- drums

bool Kick(Params& p, Sample* out) {
  int64_t rate = p.Num("rate", 22050, 4000, 44100);
  int64_t len = MsToSamples(p.Num("len", 380, 20, 2000), rate);
  int64_t fEnd = p.Num("f0", 46, 20, 400);
  int64_t fStart = p.Num("f1", 200, 20, 2000);
  int64_t sweep = MsToSamples(p.Num("sweep", 45, 1, 1000), rate);
  int64_t click = p.Num("click", 35, 0, 100);
  int64_t drive = p.Num("drive", 180, 100, 800);
  int64_t hold = MsToSamples(p.Num("hold", 60, 0, 1000), rate);
  uint32_t seed = static_cast<uint32_t>(p.Num("seed", 1, 0, 1000000));
  out->volume = static_cast<uint8_t>(p.Num("vol", 64, 0, 64));
  int64_t level = p.Num("level", 100, 1, 100);
  if (!p.Finish()) return false;

  Noise noise(seed);
  OnePole clickFilter;
  clickFilter.Set(3000, rate);
  std::vector<int64_t> s(static_cast<size_t>(len));
  uint32_t phase = 0;
  for (int64_t n = 0; n < len; ++n) {
    int64_t f = fEnd * 1000 + (fStart - fEnd) * 1000 * FallCurve(n, sweep, 3) / kOne;
    phase += PhaseStep(f, rate);
    int64_t amp = n < hold ? kOne : FallCurve(n - hold, len - hold, 2);
    int64_t body = (static_cast<int64_t>(Sine(phase)) * amp) >> 16;
    int64_t c = clickFilter.Low(noise.Next()) * FallCurve(n, MsToSamples(4, rate), 2) / kOne;
    int64_t x = body + c * click / 40;
    s[static_cast<size_t>(n)] = Saturate(x, drive) * std::min<int64_t>(kOne, amp * 4) / kOne;
  }
  out->data = ToUnsigned8(s, level);
  out->rate = static_cast<uint32_t>(rate);
  return true;
}

bool Snare(Params& p, Sample* out, bool clap) {
  int64_t rate = p.Num("rate", 22050, 4000, 44100);
  int64_t len = MsToSamples(p.Num("len", clap ? 260 : 230, 20, 2000), rate);
  int64_t tone = p.Num("tone", 190, 40, 2000);
  int64_t toneLen = MsToSamples(p.Num("tonelen", 70, 1, 1000), rate);
  int64_t toneMix = p.Num("body", clap ? 0 : 45, 0, 100);
  int64_t hp = p.Num("hp", clap ? 700 : 1200, 20, 10000);
  int64_t lp = p.Num("lp", clap ? 2600 : 8000, 100, 20000);
  int64_t power = p.Num("curve", clap ? 4 : 3, 1, 8);
  uint32_t seed = static_cast<uint32_t>(p.Num("seed", 7, 0, 1000000));
  out->volume = static_cast<uint8_t>(p.Num("vol", 64, 0, 64));
  int64_t level = p.Num("level", 100, 1, 100);
  if (!p.Finish()) return false;

  Noise noise(seed);
  OnePole h1, h2, l1, l2;
  h1.Set(hp, rate);
  h2.Set(hp, rate);
  l1.Set(lp, rate);
  l2.Set(lp, rate);
  std::vector<int64_t> s(static_cast<size_t>(len));
  uint32_t p1 = 0, p2 = 0;
  const int64_t burst = MsToSamples(9, rate);
  for (int64_t n = 0; n < len; ++n) {
    int64_t x = noise.Next();
    x = h2.High(h1.High(x));
    x = l2.Low(l1.Low(x));
    int64_t env;
    if (clap && n < 3 * burst) {
      // Three quick hand claps, then the room.
      env = FallCurve(n % burst, burst, 2);
    } else {
      env = FallCurve(clap ? n - 3 * burst : n, clap ? len - 3 * burst : len, static_cast<int>(power));
    }
    int64_t nz = (x * env) >> 16;
    p1 += PhaseStep(tone * 1000, rate);
    p2 += PhaseStep(tone * 1000 * 7 / 4, rate);
    int64_t body = ((static_cast<int64_t>(Sine(p1)) + Sine(p2) / 2) * FallCurve(n, toneLen, 2)) >> 16;
    s[static_cast<size_t>(n)] = (nz * 2 * (100 - toneMix) + body * toneMix) / 100;
  }
  out->data = ToUnsigned8(s, level);
  out->rate = static_cast<uint32_t>(rate);
  return true;
}

// Hats and cymbals: six square waves at clashing ratios with noise, high-passed.
bool Metal(Params& p, Sample* out, bool cymbal) {
  int64_t rate = p.Num("rate", 22050, 4000, 44100);
  int64_t len = MsToSamples(p.Num("len", cymbal ? 1500 : 55, 10, 2900), rate);
  int64_t hp = p.Num("hp", cymbal ? 3500 : 6500, 100, 10000);
  int64_t metal = p.Num("metal", cymbal ? 35 : 55, 0, 100);
  int64_t power = p.Num("curve", cymbal ? 2 : 3, 1, 8);
  int64_t pitch = p.Num("pitch", 100, 25, 400);
  int64_t reverse = p.Num("reverse", 0, 0, 1);
  int64_t attack = MsToSamples(p.Num("attack", cymbal ? 3 : 1, 0, 500), rate);
  uint32_t seed = static_cast<uint32_t>(p.Num("seed", 11, 0, 1000000));
  out->volume = static_cast<uint8_t>(p.Num("vol", 64, 0, 64));
  int64_t level = p.Num("level", 100, 1, 100);
  if (!p.Finish()) return false;

  static const int64_t kRatios[6] = {205300, 304400, 369600, 522700, 540000, 800000};  // mHz
  uint32_t phases[6] = {0, 0, 0, 0, 0, 0};
  uint32_t steps[6];
  for (int i = 0; i < 6; ++i) steps[i] = PhaseStep(kRatios[i] * 2 * pitch / 100, rate);
  Noise noise(seed);
  OnePole h1, h2, h3;
  h1.Set(hp, rate);
  h2.Set(hp, rate);
  h3.Set(hp, rate);
  std::vector<int64_t> s(static_cast<size_t>(len));
  for (int64_t n = 0; n < len; ++n) {
    int64_t sq = 0;
    for (int i = 0; i < 6; ++i) {
      phases[i] += steps[i];
      sq += (phases[i] & 0x80000000u) ? -5000 : 5000;
    }
    int64_t x = (sq * metal + static_cast<int64_t>(noise.Next()) * (100 - metal)) / 100;
    x = h3.High(h2.High(h1.High(x)));
    int64_t env = FallCurve(n, len, static_cast<int>(power));
    if (n < attack) env = env * n / attack;
    s[static_cast<size_t>(n)] = (x * env) >> 16;
  }
  if (reverse) {
    std::reverse(s.begin(), s.end());
    // A short fade at the new end avoids a click when the swell stops.
    int64_t fade = std::min<int64_t>(len, MsToSamples(6, rate));
    for (int64_t i = 0; i < fade; ++i) {
      s[static_cast<size_t>(len - 1 - i)] = s[static_cast<size_t>(len - 1 - i)] * i / fade;
    }
  }
  out->data = ToUnsigned8(s, level);
  out->rate = static_cast<uint32_t>(rate);
  return true;
}

// ---------------------------------------------------------------- pitched tones

// Amplitude of harmonic k of a waveform, Q16 of the fundamental's, signed.
int64_t Harmonic(const std::string& wave, int64_t k) {
  if (wave == "saw") return kOne / k;
  if (wave == "square") return (k % 2) ? kOne / k : 0;
  if (wave == "pulse") {
    // 25 % duty: |sin(pi k / 4)| / k.
    int64_t s = std::abs(Sine(static_cast<uint32_t>((k % 8) * 0x20000000u)));
    return s * 2 * kOne / 65536 / k;
  }
  if (wave == "tri") return (k % 2) ? ((k % 4 == 1) ? kOne : -kOne) / (k * k) : 0;
  if (wave == "sine") return k == 1 ? kOne : 0;
  if (wave == "organ") {
    // Drawbars 8', 4', 2 2/3', 2'.
    switch (k) {
      case 1: return kOne;
      case 2: return kOne * 7 / 10;
      case 3: return kOne / 2;
      case 4: return kOne * 4 / 10;
      case 6: return kOne / 5;
      case 8: return kOne / 6;
      default: return 0;
    }
  }
  return -1;  // unknown
}

// Gain of a vowel-like set of resonances at frequency f (Hz), Q16.
int64_t Formants(int64_t f) {
  static const int64_t kF[3][3] = {{730, 110, 65536}, {1090, 140, 36000}, {2440, 220, 18000}};
  int64_t g = 3000;
  for (const auto& fm : kF) {
    int64_t x = (f - fm[0]) * 256 / fm[1];  // Q8
    g += fm[2] * 65536 / (65536 + x * x);
  }
  return g;
}

// Two-pole low-pass magnitude at f for corner fc and resonance q / 10, Q16.
int64_t LowPassGain(int64_t f, int64_t fc, int64_t q10) {
  int64_t r = std::min<int64_t>(f * kOne / fc, 64 * kOne);  // far above the corner it is silent anyway
  int64_t r2 = (r * r) >> 16;
  int64_t a = kOne - r2;
  int64_t b = r * 10 / q10;
  uint64_t den = ISqrt(static_cast<uint64_t>(a * a) + static_cast<uint64_t>(b * b));
  if (den < 8192) den = 8192;
  return static_cast<int64_t>((uint64_t{1} << 32) / den);
}

bool Tone(Params& p, Sample* out) {
  std::string wave = p.Word("wave", "saw");
  int64_t oct = p.Num("oct", 4, 0, 8);
  int64_t cycle = p.Num("cycle", 64, 8, 2048);
  int64_t voices = p.Num("voices", 1, 1, 5);
  int64_t detune = p.Num("detune", 1, 0, 64);
  int64_t loopCycles = p.Num("loopcycles", 128, 1, 4096);
  int64_t loop = p.Num("loop", 1, 0, 1);
  int64_t cutoff = p.Num("cutoff", 6000, 20, 30000);
  int64_t cutoff0 = p.Num("cutoff0", cutoff, 20, 30000);
  int64_t res = p.Num("res", 7, 5, 200);
  int64_t formant = p.Num("formant", 0, 0, 1);
  int64_t fundamental = p.Num("fund", 100, 0, 400);  // extra weight of harmonic 1, percent
  int64_t maxHarmonics = p.Num("harmonics", 200, 1, 400);
  out->volume = static_cast<uint8_t>(p.Num("vol", 64, 0, 64));
  int64_t level = p.Num("level", 100, 1, 100);
  // Envelope times in milliseconds; sustain in percent.
  int64_t attackMs = p.Num("attack", 2, 0, 3000);
  int64_t decayMs = p.Num("decay", 0, 0, 3000);
  int64_t sustain = p.Num("sustain", 100, 0, 100);
  int64_t fenvMs = p.Num("fenv", 0, 0, 3000);
  int64_t lenMs = p.Num("len", 500, 10, 3900);  // length of an unlooped tone
  int64_t curve = p.Num("curve", 3, 1, 8);
  if (Harmonic(wave, 1) < 0) p.Fail("unknown wave " + wave);

  if (!p.Finish()) return false;

  // Note C-4 plays C of octave `oct`: the rate puts `cycle` samples in one
  // period of that C (C0 = 16.3516 Hz).
  int64_t rate = (cycle * (int64_t{1} << oct) * 163516 + 5000) / 10000;
  if (rate > 65535) {
    p.Fail("rate above 65535 Hz (lower cycle or oct)");
    return p.Finish();
  }
  int64_t baseMilliHz = rate * 1000 / cycle;
  int64_t loopLen = loop ? cycle * loopCycles : 0;
  int64_t attack = MsToSamples(attackMs, rate);
  int64_t decay = MsToSamples(decayMs, rate);
  int64_t fenv = MsToSamples(fenvMs, rate);
  int64_t lead = loop ? std::max<int64_t>(attack + decay, fenv) : MsToSamples(lenMs, rate);
  lead = (lead + cycle - 1) / cycle * cycle;
  int64_t total = lead + loopLen;
  if (total > 65535) {
    p.Fail("sample longer than 65535 bytes (" + std::to_string(total) + ")");
    return p.Finish();
  }

  // Voice increments: whole cycles per loop, so the loop closes (exactly
  // when the loop length is a power of two, else within a few 2^-32 turns).
  std::vector<uint32_t> inc;
  const uint32_t base = static_cast<uint32_t>((uint64_t{1} << 32) / static_cast<uint64_t>(cycle));
  const uint32_t fine = loop ? static_cast<uint32_t>((uint64_t{1} << 32) / static_cast<uint64_t>(loopLen)) : base / 256;
  std::vector<uint32_t> startPhase;
  for (int64_t v = 0; v < voices; ++v) {
    int64_t offset = (v % 2 ? 1 : -1) * ((v + 1) / 2) * detune;
    inc.push_back(base + static_cast<uint32_t>(offset) * fine);
    // Quadratic start phases (pi v^2 / voices) keep the voices from lining
    // up into one loud swell per loop.
    startPhase.push_back(
        static_cast<uint32_t>((uint64_t{1} << 31) / static_cast<uint64_t>(voices) * static_cast<uint64_t>(v * v)));
  }

  int64_t nyquist = rate * 45 / 100;
  int64_t harmonics = std::min<int64_t>(maxHarmonics, nyquist * 1000 / baseMilliHz);
  std::vector<int64_t> gain(static_cast<size_t>(harmonics + 1));
  std::vector<int64_t> s(static_cast<size_t>(total));
  constexpr int64_t kBlock = 32;
  for (int64_t b = 0; b < total; b += kBlock) {
    int64_t fc = cutoff;
    if (b < fenv) fc = cutoff + (cutoff0 - cutoff) * FallCurve(b, fenv, 2) / kOne;
    for (int64_t k = 1; k <= harmonics; ++k) {
      int64_t f = baseMilliHz * k / 1000;
      int64_t g = Harmonic(wave, k);
      if (k == 1) g = g * fundamental / 100;
      g = (g * LowPassGain(f, fc, res)) >> 16;
      if (formant) g = (g * Formants(f)) >> 16;
      gain[static_cast<size_t>(k)] = g;
    }
    int64_t end = std::min(total, b + kBlock);
    for (int64_t n = b; n < end; ++n) {
      int64_t acc = 0;
      for (int64_t v = 0; v < voices; ++v) {
        uint32_t ph = startPhase[static_cast<size_t>(v)] + static_cast<uint32_t>(n) * inc[static_cast<size_t>(v)];
        uint32_t phk = 0;
        for (int64_t k = 1; k <= harmonics; ++k) {
          phk += ph;
          int64_t g = gain[static_cast<size_t>(k)];
          if (g != 0) acc += (g * Sine(phk)) >> 16;
        }
      }
      // Envelope: attack ramp, then a fall to the sustain level that ends
      // exactly where the loop starts (or at the end of an unlooped tone).
      int64_t env;
      if (n < attack) {
        env = kOne * n / attack;
      } else if (loop) {
        int64_t susQ = sustain * kOne / 100;
        env = susQ + (kOne - susQ) * FallCurve(n - attack, decay, 2) / kOne;
      } else {
        env = FallCurve(n - attack, total - attack, static_cast<int>(curve));
      }
      s[static_cast<size_t>(n)] = (acc * env) >> 16;
    }
  }
  out->data = ToUnsigned8(s, level);
  out->rate = static_cast<uint32_t>(rate);
  out->loop = loop != 0;
  out->loopStart = loop ? static_cast<uint32_t>(lead) : 0;
  out->loopEnd = loop ? static_cast<uint32_t>(total) : 0;
  return true;
}

}  // namespace

const char* SynthesisHelp() {
  return "kinds and parameters (times in ms, frequencies in Hz):\n"
         "  kick   rate len f0 f1 sweep hold click drive seed vol level\n"
         "  snare  rate len tone tonelen body hp lp curve seed vol level\n"
         "  clap   as snare\n"
         "  hat    rate len hp metal curve pitch reverse attack seed vol level\n"
         "  cymbal as hat\n"
         "  tone   wave(saw square pulse tri sine organ) oct cycle voices detune loop loopcycles\n"
         "         cutoff cutoff0 fenv res formant fund harmonics attack decay sustain len curve\n"
         "         vol level\n";
}

bool Synthesise(const InstrumentDef& def, Sample* out, std::string* error) {
  InitSine();
  Params p(def, error);
  *out = Sample{};
  if (def.kind == "kick") return Kick(p, out);
  if (def.kind == "snare") return Snare(p, out, false);
  if (def.kind == "clap") return Snare(p, out, true);
  if (def.kind == "hat") return Metal(p, out, false);
  if (def.kind == "cymbal") return Metal(p, out, true);
  if (def.kind == "tone") return Tone(p, out);
  *error = "instrument " + def.name + ": unknown kind " + def.kind;
  return false;
}

}  // namespace song

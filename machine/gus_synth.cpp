// The card's synthesis: the voices read card memory, interpolate, follow
// their loops and volume ramps, and are summed, held to the output rate,
// passed through the output stage and handed to the audio sink.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "machine/gus.h"
#include "machine/gus_registers.h"
#include "machine/machine.h"

namespace vpc {

using namespace gf1;

namespace {

constexpr uint32_t kPositionMask = 0x1FFFFFFF;  // 20-bit address, 9-bit fraction
// A voice's addresses reach 2^20 of its units from where they count from.
constexpr uint32_t kAddressMask = (1u << 20) - 1;
// What 8-bit and banked 16-bit voices reach (the vector paths' bounds).
[[maybe_unused]] constexpr uint32_t kWindowBytes = 1u << 20;

// The kinds of voice data: 8-bit, 16-bit by words within a 256 KiB bank (the
// first card), 16-bit by words across the memory (the later card).
constexpr int kData8 = 0;
constexpr int kData16 = 1;
constexpr int kData16Linear = 2;

// The byte address of 16-bit word address `a`.
template <int kData>
constexpr uint32_t WordAt(uint32_t a) {
  if constexpr (kData == kData16Linear) return (a & kAddressMask) << 1;
  else return WordByteAddress(a);
}

struct Tables {
  // Amplitude of each 12-bit volume, 1.0 = 65536: 2^e x (1 + m/256) / 2^16.
  double volume[kVolumeMax + 1];
  double panLeft[kPanMask + 1];
  double panRight[kPanMask + 1];
  Tables() {
    volume[0] = 0.0;
    for (int v = 1; v <= kVolumeMax; ++v) {
      int e = v >> 8, m = v & 0xFF;
      volume[v] = std::ldexp(256.0 + m, e) / 256.0;
    }
    // Constant power: position 7 at a quarter turn's half, 0 and 15 at the ends.
    const double quarter = std::acos(-1.0) / 4;
    for (int p = 0; p <= kPanMask; ++p) {
      double a =
          p <= kPanCentre ? quarter * p / kPanCentre : quarter + quarter * (p - kPanCentre) / (kPanMask - kPanCentre);
      panLeft[p] = std::cos(a);
      panRight[p] = std::sin(a);
    }
    panRight[0] = 0.0;
    panLeft[kPanMask] = 0.0;
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

// 8-bit data count as the high byte of a 16-bit sample; linear
// interpolation with the next sample by the 9-bit fraction.
inline int32_t Sample8(const uint8_t* dram, uint32_t position) {
  uint32_t a = (position >> kFractionBits) & kAddressMask;
  int32_t s0 = static_cast<int8_t>(dram[a]) * 256;
  int32_t s1 = static_cast<int8_t>(dram[(a + 1) & kAddressMask]) * 256;
  return s0 + (((s1 - s0) * static_cast<int32_t>(position & kFractionMask)) >> kFractionBits);
}

template <int kData>
inline int32_t Sample16(const uint8_t* dram, uint32_t position) {
  uint32_t a = (position >> kFractionBits) & kAddressMask;
  uint32_t p0 = WordAt<kData>(a), p1 = WordAt<kData>(a + 1);
  int32_t s0 = static_cast<int16_t>(static_cast<uint16_t>(dram[p0] | (dram[p0 + 1] << 8)));
  int32_t s1 = static_cast<int16_t>(static_cast<uint16_t>(dram[p1] | (dram[p1 + 1] << 8)));
  return s0 + (((s1 - s0) * static_cast<int32_t>(position & kFractionMask)) >> kFractionBits);
}

inline int16_t Clip16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

template <int kData>
inline int32_t SampleAt(const uint8_t* dram, uint32_t position) {
  if constexpr (kData == kData8) return Sample8(dram, position);
  else return Sample16<kData>(dram, position);
}

}  // namespace

void Gus::PrepareSynthesis() { GetTables(); }

const uint8_t* Gus::VoiceMemory(const Voice& v) const {
  if (model_ != CardModel::Later) return dram_.data();
  // 8-bit voices count in bytes, 16-bit ones in words.
  const uint32_t base = (v.control & kCtlSixteen) ? static_cast<uint32_t>(v.upper & 7) << 21
                                                   : static_cast<uint32_t>(v.upper) << 20;
  return dram_.data() + base;
}

double Gus::VoiceRate(int activeVoices) {
  activeVoices = std::clamp(activeVoices, kMinActiveVoices, kVoices);
  return 1'000'000.0 / (1.619695497 * activeVoices);
}

void Gus::SetVoiceRateStep() {
  const double rate = model_ == CardModel::Later ? kOutputRate : VoiceRate(activeVoices_);
  double step = rate / kOutputRate * 4294967296.0;
  uint64_t one = uint64_t{1} << 32;
  voiceStep_ = std::min(one, static_cast<uint64_t>(std::llround(step)));
}

// std::lround for the gains (never negative, far below 2^52), without the
// library call: the whole part, and one more from a half up.
inline int32_t RoundGain(double x) {
  const auto whole = static_cast<int32_t>(x);
  return whole + ((x - whole) >= 0.5 ? 1 : 0);
}

void Gus::UpdateGain(Voice& v) {
  const Tables& t = GetTables();
  double a = t.volume[v.volume & kVolumeMax];
  v.gainLeft = RoundGain(a * t.panLeft[v.pan & kPanMask]);
  v.gainRight = RoundGain(a * t.panRight[v.pan & kPanMask]);
}

// One step of the position past a boundary: the loop's turn or wrap, or the
// stop of a voice without a loop.
void Gus::AdvancePosition(Voice& v) {
  const int64_t step = v.frequency >> kFrequencyShift;
  const int64_t start = v.loopStart, end = v.loopEnd;
  const bool loop = (v.control & kCtlLoop) != 0;
  const bool bidi = (v.control & kCtlBidirectional) != 0;
  int64_t p = v.position;
  bool reached = false;
  if (v.control & kCtlDownward) {
    p -= step;
    if (p <= start) {
      reached = true;
      int64_t over = start - p;
      int64_t len = end - start;
      if (!loop) {
        p = start;
        v.control |= kCtlStopped;
      } else if (len <= 0) {
        p = start;
      } else if (bidi) {
        over %= 2 * len;
        if (over <= len) {
          p = start + over;
          v.control &= static_cast<uint8_t>(~kCtlDownward);
        } else {
          p = end - (over - len);
        }
      } else {
        p = end - over % len;
      }
    }
  } else {
    p += step;
    if (p >= end) {
      reached = true;
      int64_t over = p - end;
      int64_t len = end - start;
      if (!loop) {
        p = end;
        v.control |= kCtlStopped;
      } else if (len <= 0) {
        p = start;
      } else if (bidi) {
        over %= 2 * len;
        if (over <= len) {
          p = end - over;
          v.control |= kCtlDownward;
        } else {
          p = start + (over - len);
        }
      } else {
        p = start + over % len;
      }
    }
  }
  v.position = static_cast<uint32_t>(p) & kPositionMask;
  if (reached && (v.control & kCtlIrqEnable)) MarkPending(v, true);
}

void Gus::StepRamp(Voice& v) {
  const int step = v.rampRate & kRampStepMask;
  const int low = v.rampStart << kRampBoundShift, high = v.rampEnd << kRampBoundShift;
  int vol = v.volume;
  bool down = (v.rampControl & kCtlDownward) != 0;
  bool reached;
  if (down) {
    vol -= step;
    reached = vol <= low;
  } else {
    vol += step;
    reached = vol >= high;
  }
  if (reached) {
    if (v.rampControl & kCtlIrqEnable) MarkPending(v, false);
    if (!(v.rampControl & kCtlLoop)) {
      vol = down ? low : high;
      v.rampControl |= kCtlStopped;
    } else if (v.rampControl & kCtlBidirectional) {
      vol = down ? low : high;
      v.rampControl ^= kCtlDownward;
    } else {
      vol = down ? high : low;
    }
  }
  v.volume = static_cast<uint16_t>(std::clamp(vol, 0, static_cast<int>(kVolumeMax)));
  UpdateGain(v);
}

// Frames from a position that only step, before the one that reaches a
// boundary (at most `limit`).
inline uint64_t PlainSteps(uint32_t pos, uint32_t step, uint32_t start, uint32_t end, bool down, uint64_t limit) {
  // Mostly all of them: found without dividing.
  const uint64_t travel = limit * step;
  if (limit <= (uint64_t{1} << 32) &&
      (down ? static_cast<uint64_t>(pos) > start + travel : static_cast<uint64_t>(pos) + travel < end))
    return limit;
  uint64_t plain = 0;
  if (!down && pos + step < end) plain = step == 0 ? limit : (end - 1 - pos) / step;
  else if (down && pos > start + step) plain = step == 0 ? limit : (pos - start - 1) / step;
  return std::min(plain, limit);
}

// One voice over a stretch that reaches no boundary: positions pos, pos +
// step, ... (or downward), each sample interpolated, scaled and added to both
// sides. Integer arithmetic throughout, the same as frame by frame; written so
// that the compiler can put several frames in one register, and built for
// wider registers too where the processor has them.
template <int kData>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__EMSCRIPTEN__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void MixStretchPlain(const uint8_t* __restrict dram, uint32_t pos, int32_t step, int32_t gl, int32_t gr,
                     int32_t* __restrict left, int32_t* __restrict right, uint32_t frames) {
  constexpr uint32_t kBlock = 256;
  int32_t first[kBlock], rise[kBlock];
  for (uint32_t done = 0; done < frames; done += kBlock) {
    const uint32_t n = std::min(kBlock, frames - done);
    const uint32_t from = pos + static_cast<uint32_t>(static_cast<int32_t>(done) * step);
    // The two samples each position lies between (loads one by one)...
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t a = (from + static_cast<uint32_t>(static_cast<int32_t>(k) * step)) >> kFractionBits;
      int32_t s0, s1;
      if constexpr (kData != kData8) {
        const uint32_t p0 = WordAt<kData>(a), p1 = WordAt<kData>(a + 1);
        s0 = static_cast<int16_t>(static_cast<uint16_t>(dram[p0] | (dram[p0 + 1] << 8)));
        s1 = static_cast<int16_t>(static_cast<uint16_t>(dram[p1] | (dram[p1 + 1] << 8)));
      } else {
        s0 = static_cast<int8_t>(dram[a]) * 256;
        s1 = static_cast<int8_t>(dram[(a + 1) & kAddressMask]) * 256;
      }
      first[k] = s0;
      rise[k] = s1 - s0;
    }
    // ... and the arithmetic, several frames at a time.
    int32_t* const l = left + done;
    int32_t* const r = right + done;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t p = from + static_cast<uint32_t>(static_cast<int32_t>(k) * step);
      const int32_t s = first[k] + ((rise[k] * static_cast<int32_t>(p & kFractionMask)) >> kFractionBits);
      l[k] += (s * gl) >> 8;
      r[k] += (s * gr) >> 8;
    }
  }
}

// A few frames of a stretch one by one: for the short ones, and for what is
// left over after the vector paths' groups of eight.
template <int kData>
inline void MixFew(const uint8_t* dram, uint32_t pos, int32_t step, int32_t gl, int32_t gr, int32_t* left,
                   int32_t* right, uint32_t frames) {
  for (uint32_t k = 0; k < frames; ++k) {
    const uint32_t p = pos + static_cast<uint32_t>(static_cast<int32_t>(k) * step);
    const int32_t s = SampleAt<kData>(dram, p);
    left[k] += (s * gl) >> 8;
    right[k] += (s * gr) >> 8;
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
#define HX_MIX_GATHER 1
// Eight frames from the two samples each lies between, as a pair of 16-bit
// halves in each lane (the sample at the position below, the next above):
// interpolated by the position's fraction, scaled by the gains and added to
// both sides. s0 x (512 - f) + s1 x f is 512 s0 + (s1 - s0) f, so its shift
// by 9 is exactly s0 + ((s1 - s0) f >> 9), in one multiply-add.
__attribute__((target("avx2"))) inline void AddPairs(__m256i pairs, __m256i p, __m256i gl, __m256i gr,
                                                     int32_t* left, int32_t* right) {
  const __m256i fraction = _mm256_and_si256(p, _mm256_set1_epi32(static_cast<int32_t>(kFractionMask)));
  const __m256i weights =
      _mm256_add_epi32(_mm256_slli_epi32(fraction, 16), _mm256_sub_epi32(_mm256_set1_epi32(1 << kFractionBits), fraction));
  const __m256i s = _mm256_srai_epi32(_mm256_madd_epi16(pairs, weights), kFractionBits);
  __m256i* l = reinterpret_cast<__m256i*>(left);
  __m256i* r = reinterpret_cast<__m256i*>(right);
  _mm256_storeu_si256(l, _mm256_add_epi32(_mm256_loadu_si256(l), _mm256_srai_epi32(_mm256_mullo_epi32(s, gl), 8)));
  _mm256_storeu_si256(r, _mm256_add_epi32(_mm256_loadu_si256(r), _mm256_srai_epi32(_mm256_mullo_epi32(s, gr), 8)));
}

// A shuffle's control that repeats the low byte of each lane over the
// lane's four bytes.
__attribute__((target("avx2"))) inline __m256i LowByteOfEachLane() {
  return _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12,
                          12, 12, 12);
}

// The same stretch eight frames at a time, the two samples of each frame
// fetched in one gathered load: 8-bit data as the bytes at a and a + 1,
// 16-bit data as the words at the byte address of a and the next.
template <int kData>
__attribute__((target("avx2"))) void MixStretchGathered(const uint8_t* dram, uint32_t pos, int32_t step, int32_t gl,
                                                        int32_t gr, int32_t* left, int32_t* right, uint32_t frames) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(pos)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(step)));
  const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step) * 8u));
  const __m256i left8 = _mm256_set1_epi32(gl), right8 = _mm256_set1_epi32(gr);
  // 8-bit samples count as the high byte of a 16-bit one: bytes 0 and 1 of
  // the lane into bytes 1 and 3, zeros below them.
  const __m256i widen = _mm256_or_si256(_mm256_add_epi8(LowByteOfEachLane(), _mm256_set1_epi32(0x01000000)),
                                        _mm256_set1_epi32(0x00800080));
  uint32_t k = 0;
  for (; k + 8 <= frames; k += 8) {
    const __m256i a = _mm256_srli_epi32(p, kFractionBits);
    __m256i pairs;
    if constexpr (kData == kData16Linear) {
      const __m256i word = _mm256_slli_epi32(_mm256_and_si256(a, _mm256_set1_epi32(kAddressMask)), 1);
      pairs = _mm256_i32gather_epi32(reinterpret_cast<const int*>(dram), word, 1);
    } else if constexpr (kData == kData16) {
      const __m256i bank = _mm256_and_si256(a, _mm256_set1_epi32(0xC0000));
      const __m256i word = _mm256_slli_epi32(_mm256_and_si256(a, _mm256_set1_epi32(0x1FFFF)), 1);
      pairs = _mm256_i32gather_epi32(reinterpret_cast<const int*>(dram), _mm256_or_si256(bank, word), 1);
    } else {
      const __m256i g = _mm256_i32gather_epi32(reinterpret_cast<const int*>(dram), a, 1);
      pairs = _mm256_shuffle_epi8(g, widen);
    }
    AddPairs(pairs, p, left8, right8, left + k, right + k);
    p = _mm256_add_epi32(p, advance);
  }
  if (k < frames)
    MixFew<kData>(dram, pos + static_cast<uint32_t>(static_cast<int32_t>(k) * step), step, gl, gr, left + k,
                  right + k, frames - k);
}

// The same for a step of a few samples a frame at most: four frames' samples
// lie within 16 bytes of card memory, loaded at once, and shuffled into
// their lanes' pairs.
template <int kData>
__attribute__((target("avx2"))) void MixStretchShuffled(const uint8_t* dram, uint32_t pos, int32_t step, int32_t gl,
                                                        int32_t gr, int32_t* left, int32_t* right, uint32_t frames) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i p =
      _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(pos)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(step)));
  const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step) * 8u));
  const __m256i left8 = _mm256_set1_epi32(gl), right8 = _mm256_set1_epi32(gr);
  constexpr bool kSixteen = kData != kData8;
  // From a lane's offset into the loaded bytes (repeated over its four
  // bytes) to its pair: 16-bit words at 2i and 2i + 2, or 8-bit samples at
  // i and i + 1 as the high bytes over zeros.
  const __m256i spread = LowByteOfEachLane();
  const __m256i order = kSixteen ? _mm256_set1_epi32(0x03020100) : _mm256_set1_epi32(0x01000000);
  const __m256i zeros = kSixteen ? _mm256_setzero_si256() : _mm256_set1_epi32(0x00800080);
  const uint32_t quad = static_cast<uint32_t>(step) * 3u;  // from a lane's first frame to its last
  const bool down = step < 0;
  uint32_t at = pos;
  uint32_t k = 0;
  __m256i gainLeft = left8, gainRight = right8;
  for (;;) {
    if (k + 8 > frames) {
      // The last few: the eight frames that end the stretch, those mixed
      // already given no gain (their sums are stored again as they are).
      if (k == frames || frames < 8) break;
      const uint32_t back = k + 8 - frames;
      k = frames - 8;
      at = pos + static_cast<uint32_t>(static_cast<int32_t>(k) * step);
      p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(at)), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(step)));
      const __m256i fresh = _mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(back) - 1));
      gainLeft = _mm256_and_si256(left8, fresh);
      gainRight = _mm256_and_si256(right8, fresh);
    }
    // Each half's lowest sample: its first frame's upward, its last's downward.
    const uint32_t lowFirst = (down ? at + quad : at) >> kFractionBits;
    const uint32_t highFrom = at + static_cast<uint32_t>(step) * 4u;
    const uint32_t lowSecond = (down ? highFrom + quad : highFrom) >> kFractionBits;
    const __m256i a = _mm256_srli_epi32(p, kFractionBits);
    const __m256i base = _mm256_setr_epi32(
        static_cast<int32_t>(lowFirst), static_cast<int32_t>(lowFirst), static_cast<int32_t>(lowFirst),
        static_cast<int32_t>(lowFirst), static_cast<int32_t>(lowSecond), static_cast<int32_t>(lowSecond),
        static_cast<int32_t>(lowSecond), static_cast<int32_t>(lowSecond));
    __m256i index = _mm256_sub_epi32(a, base);
    __m256i bytes;
    if constexpr (kSixteen) {
      bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(dram + WordAt<kData>(lowSecond)),
                                  reinterpret_cast<const __m128i*>(dram + WordAt<kData>(lowFirst)));
      index = _mm256_slli_epi32(index, 1);
    } else {
      bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(dram + lowSecond),
                                  reinterpret_cast<const __m128i*>(dram + lowFirst));
    }
    const __m256i control = _mm256_or_si256(_mm256_add_epi8(_mm256_shuffle_epi8(index, spread), order), zeros);
    AddPairs(_mm256_shuffle_epi8(bytes, control), p, gainLeft, gainRight, left + k, right + k);
    if (k + 8 == frames) break;
    p = _mm256_add_epi32(p, advance);
    at += static_cast<uint32_t>(step) * 8u;
    k += 8;
  }
  if (frames < 8) MixFew<kData>(dram, pos, step, gl, gr, left, right, frames);
}

bool HasGather() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

#if defined(__wasm_simd128__)
#define HX_MIX_WASM 1
// The vector paths in WebAssembly's four lanes: the same arithmetic in the
// same order as the paths above, so the same sums. Four frames from the two
// samples each lies between, a pair of 16-bit halves in each lane,
// interpolated in one dot product (512 s0 + (s1 - s0) f, shifted by 9),
// scaled by the gains and added to both sides.
inline void AddPairs4(v128_t pairs, v128_t p, v128_t gl, v128_t gr, int32_t* left, int32_t* right) {
  const v128_t fraction = wasm_v128_and(p, wasm_i32x4_splat(static_cast<int32_t>(kFractionMask)));
  const v128_t weights =
      wasm_i32x4_add(wasm_i32x4_shl(fraction, 16), wasm_i32x4_sub(wasm_i32x4_splat(1 << kFractionBits), fraction));
  const v128_t s = wasm_i32x4_shr(wasm_i32x4_dot_i16x8(pairs, weights), kFractionBits);
  wasm_v128_store(left, wasm_i32x4_add(wasm_v128_load(left), wasm_i32x4_shr(wasm_i32x4_mul(s, gl), 8)));
  wasm_v128_store(right, wasm_i32x4_add(wasm_v128_load(right), wasm_i32x4_shr(wasm_i32x4_mul(s, gr), 8)));
}

inline uint32_t Load32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// A swizzle's control that repeats the low byte of each lane over the
// lane's four bytes.
inline v128_t LowByteOfEachLane4() { return wasm_i8x16_make(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12); }

// Four frames at a time, the two samples of each frame in one 32-bit load
// of its own: 8-bit data as the bytes at a and a + 1, 16-bit data as the
// words at the byte address of a and the next.
template <int kData>
void MixStretchGathered(const uint8_t* dram, uint32_t pos, int32_t step, int32_t gl, int32_t gr, int32_t* left,
                        int32_t* right, uint32_t frames) {
  const uint32_t s = static_cast<uint32_t>(step);
  v128_t p = wasm_i32x4_make(static_cast<int32_t>(pos), static_cast<int32_t>(pos + s), static_cast<int32_t>(pos + 2 * s),
                             static_cast<int32_t>(pos + 3 * s));
  const v128_t advance = wasm_i32x4_splat(static_cast<int32_t>(s * 4u));
  const v128_t left4 = wasm_i32x4_splat(gl), right4 = wasm_i32x4_splat(gr);
  // 8-bit samples count as the high byte of a 16-bit one: bytes 0 and 1 of
  // the lane into bytes 1 and 3, zeros (an index past the register) below.
  const v128_t widen = wasm_v128_or(wasm_i8x16_add(LowByteOfEachLane4(), wasm_i32x4_splat(0x01000000)),
                                    wasm_i32x4_splat(0x00800080));
  uint32_t at = pos;
  uint32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    uint32_t a[4];
    for (int j = 0; j < 4; ++j) {
      const uint32_t w = (at + static_cast<uint32_t>(j) * s) >> kFractionBits;
      a[j] = kData == kData8 ? w : WordAt<kData>(w);
    }
    v128_t pairs = wasm_u32x4_make(Load32(dram + a[0]), Load32(dram + a[1]), Load32(dram + a[2]), Load32(dram + a[3]));
    if constexpr (kData == kData8) pairs = wasm_i8x16_swizzle(pairs, widen);
    AddPairs4(pairs, p, left4, right4, left + k, right + k);
    p = wasm_i32x4_add(p, advance);
    at += s * 4u;
  }
  if (k < frames) MixFew<kData>(dram, at, step, gl, gr, left + k, right + k, frames - k);
}

// The same for a step of a few samples a frame at most: four frames'
// samples lie within 16 bytes of card memory, loaded at once, and swizzled
// into their lanes' pairs.
template <int kData>
void MixStretchShuffled(const uint8_t* dram, uint32_t pos, int32_t step, int32_t gl, int32_t gr, int32_t* left,
                        int32_t* right, uint32_t frames) {
  const uint32_t s = static_cast<uint32_t>(step);
  const v128_t advance = wasm_i32x4_splat(static_cast<int32_t>(s * 4u));
  const v128_t left4 = wasm_i32x4_splat(gl), right4 = wasm_i32x4_splat(gr);
  constexpr bool kSixteen = kData != kData8;
  // From a lane's offset into the loaded bytes (repeated over its four
  // bytes) to its pair: 16-bit words at 2i and 2i + 2, or 8-bit samples at
  // i and i + 1 as the high bytes over zeros.
  const v128_t spread = LowByteOfEachLane4();
  const v128_t order = kSixteen ? wasm_i32x4_splat(0x03020100) : wasm_i32x4_splat(0x01000000);
  const v128_t zeros = kSixteen ? wasm_i32x4_splat(0) : wasm_i32x4_splat(0x00800080);
  // From the first of four frames to the lowest: none upward, three steps
  // downward.
  const uint32_t lowest = step < 0 ? s * 3u : 0u;
  v128_t p = wasm_i32x4_make(static_cast<int32_t>(pos), static_cast<int32_t>(pos + s), static_cast<int32_t>(pos + 2 * s),
                             static_cast<int32_t>(pos + 3 * s));
  uint32_t at = pos;
  uint32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    const uint32_t low = (at + lowest) >> kFractionBits;
    v128_t index = wasm_i32x4_sub(wasm_u32x4_shr(p, kFractionBits), wasm_i32x4_splat(static_cast<int32_t>(low)));
    v128_t bytes;
    if constexpr (kSixteen) {
      bytes = wasm_v128_load(dram + WordAt<kData>(low));
      index = wasm_i32x4_shl(index, 1);
    } else {
      bytes = wasm_v128_load(dram + low);
    }
    const v128_t control = wasm_v128_or(wasm_i8x16_add(wasm_i8x16_swizzle(index, spread), order), zeros);
    AddPairs4(wasm_i8x16_swizzle(bytes, control), p, left4, right4, left + k, right + k);
    p = wasm_i32x4_add(p, advance);
    at += s * 4u;
  }
  if (k < frames) MixFew<kData>(dram, at, step, gl, gr, left + k, right + k, frames - k);
}

// Every browser that runs the page has these instructions.
constexpr bool HasGather() { return true; }
#endif

// Stretches shorter than this go frame by frame: the vector paths mix
// eight frames at a time (four in WebAssembly).
#ifdef HX_MIX_WASM
constexpr uint32_t kVectorFrames = 4;
#else
constexpr uint32_t kVectorFrames = 8;
#endif

// One voice over a stretch that reaches no boundary; gathered where the
// processor can and every load of the stretch stays inside card memory
// without wrapping.
template <int kData>
inline void MixStretch(const uint8_t* dram, uint32_t pos, int32_t step, int32_t gl, int32_t gr, int32_t* left,
                       int32_t* right, uint32_t frames, bool vector) {
  if (!vector || frames < kVectorFrames) {
    MixFew<kData>(dram, pos, step, gl, gr, left, right, frames);
    return;
  }
#if defined(HX_MIX_GATHER) || defined(HX_MIX_WASM)
  if (HasGather()) {
    const uint32_t first = pos >> kFractionBits;
    const uint32_t last = (pos + static_cast<uint32_t>(static_cast<int32_t>(frames - 1) * step)) >> kFractionBits;
    const uint32_t low = std::min(first, last), high = std::max(first, last);
    // (Linear words reach twice the bytes from where they count.)
    const bool inside = kData == kData16Linear ? high + 1 <= kAddressMask
                        : kData == kData16     ? (low >> 17) == ((high + 1) >> 17)
                                               : high + 3 < kWindowBytes;
    if (inside) {
      // Shuffled from 16-byte loads while four frames' samples fit in them
      // and the loads stay inside card memory; else gathered.
      const uint32_t size = static_cast<uint32_t>(step < 0 ? -step : step);
      const bool near = kData == kData16Linear ? size <= 768 && WordAt<kData>(high) + 16 < 2 * kWindowBytes
                        : kData == kData16     ? size <= 768 && WordAt<kData>(high) + 16 < kWindowBytes
                                               : size <= 2048 && high + 16 < kWindowBytes;
      if (near) MixStretchShuffled<kData>(dram, pos, step, gl, gr, left, right, frames);
      else MixStretchGathered<kData>(dram, pos, step, gl, gr, left, right, frames);
      return;
    }
  }
#endif
  MixStretchPlain<kData>(dram, pos, step, gl, gr, left, right, frames);
}

template <int kData>
void Gus::MixVoice(Voice& v, int32_t* left, int32_t* right, uint32_t frames, uint64_t first) {
  bool playing = (v.control & kCtlHalted) == 0;
  bool ramping = (v.rampControl & kCtlHalted) == 0;
  if (!playing && !ramping) return;
  if (ramping && v.rampCounter == 0) v.rampCounter = 1;
  const uint8_t* dram = VoiceMemory(v);
  // With a fine frequency the step changes from span to span: `spansEnd`
  // is where the spans of the present step end.
  const bool fine = v.fine != 0;
  uint32_t spansEnd = fine ? 0 : frames;
  uint32_t i = 0;
  while (i < frames) {
    if (i >= spansEnd) {
      uint64_t span = (first + i) / kFineSpan;
      const uint16_t f = SpanFrequency(v, span);
      while ((span + 1) * kFineSpan < first + frames && SpanFrequency(v, span + 1) == f) ++span;
      v.frequency = f;
      spansEnd = static_cast<uint32_t>(std::min(first + frames, (span + 1) * kFineSpan) - first);
    }
    const uint32_t limit = spansEnd - i;
    // A ramp that steps on every sample, far from its bounds, and a voice
    // far from its loop's: frame after frame, each with the gain of its
    // step, in one stroke.
    if (vectorMixing_ && ramping && playing && v.rampCounter == 1 && RampInterval(v.rampRate) == 1) {
      const uint32_t n = RampingFrames(v, limit);
      if (n > 1) {
        MixRamping<kData>(v, left + i, right + i, n);
        i += n;
        continue;
      }
    }
    // A run of samples without a ramp step.
    uint32_t run = limit;
    if (ramping) run = std::min<uint32_t>(run, v.rampCounter);
    if (playing) {
      const int32_t gl = v.gainLeft, gr = v.gainRight;
      const uint32_t step = v.frequency >> kFrequencyShift;
      const uint32_t end = v.loopEnd, start = v.loopStart;
      const bool down = (v.control & kCtlDownward) != 0;
      uint32_t k = 0;
      while (k < run) {
        // The common case: a stretch inside the loop.
        const auto plain = static_cast<uint32_t>(PlainSteps(v.position, step, start, end, down, run - k));
        if (plain > 0) {
          MixStretch<kData>(dram, v.position, down ? -static_cast<int32_t>(step) : static_cast<int32_t>(step), gl,
                               gr, left + i + k, right + i + k, plain, vectorMixing_);
          v.position = down ? v.position - plain * step : v.position + plain * step;
          k += plain;
          if (k == run) break;
        }
        // The frame that reaches a boundary goes the long way.
        const int32_t s = SampleAt<kData>(dram, v.position);
        left[i + k] += (s * gl) >> 8;
        right[i + k] += (s * gr) >> 8;
        AdvancePosition(v);
        ++k;
        if ((v.control & kCtlHalted) || ((v.control & kCtlDownward) != 0) != down) break;
      }
      playing = (v.control & kCtlHalted) == 0;
      if (k < run) {  // the voice stopped or turned: carry on with the rest of the run
        if (ramping) v.rampCounter = static_cast<uint16_t>(v.rampCounter - k);
        i += k;
        continue;
      }
    }
    i += run;
    if (ramping) {
      v.rampCounter = static_cast<uint16_t>(v.rampCounter - run);
      if (v.rampCounter == 0) {
        v.rampCounter = RampInterval(v.rampRate);
        StepRamp(v);
        ramping = (v.rampControl & kCtlHalted) == 0;
      }
    }
    if (!playing && !ramping) return;
  }
}

// Frames (at most `limit`) a voice ramping every frame can play before a
// ramp step reaches the ramp's bound or a frame reaches the loop's.
uint32_t Gus::RampingFrames(const Voice& v, uint32_t limit) {
  const int step = v.rampRate & kRampStepMask;
  if (step == 0) return 0;
  const int low = v.rampStart << kRampBoundShift, high = v.rampEnd << kRampBoundShift;
  const bool down = (v.rampControl & kCtlDownward) != 0;
  const int room = down ? v.volume - low : high - v.volume;
  if (room <= step) return 0;
  // Steps k = 1 .. n that stay strictly inside the bounds.
  const auto steps = static_cast<uint32_t>((room - 1) / step);
  const uint32_t frequencyStep = v.frequency >> kFrequencyShift;
  const bool backward = (v.control & kCtlDownward) != 0;
  const auto plain = static_cast<uint32_t>(PlainSteps(v.position, frequencyStep, v.loopStart, v.loopEnd, backward, limit));
  return std::min({limit, steps, plain});
}

// `frames` frames of a voice ramping every frame, none reaching a bound:
// each mixed with the gain of the volume it has, then the step.
template <int kData>
void Gus::MixRamping(Voice& v, int32_t* left, int32_t* right, uint32_t frames) {
  const Tables& t = GetTables();
  const uint8_t* dram = VoiceMemory(v);
  const int32_t rampStep = (v.rampControl & kCtlDownward) ? -(v.rampRate & kRampStepMask) : (v.rampRate & kRampStepMask);
  const uint32_t step = v.frequency >> kFrequencyShift;
  const bool down = (v.control & kCtlDownward) != 0;
  const double panL = t.panLeft[v.pan & kPanMask], panR = t.panRight[v.pan & kPanMask];
  uint32_t position = v.position;
  int volume = v.volume;
  int32_t gl = v.gainLeft, gr = v.gainRight;
  for (uint32_t k = 0; k < frames; ++k) {
    const int32_t s = SampleAt<kData>(dram, position);
    left[k] += (s * gl) >> 8;
    right[k] += (s * gr) >> 8;
    position = down ? position - step : position + step;
    volume += rampStep;
    const double a = t.volume[volume];
    gl = RoundGain(a * panL);
    gr = RoundGain(a * panR);
  }
  v.position = position;
  v.volume = static_cast<uint16_t>(volume);
  v.gainLeft = gl;
  v.gainRight = gr;
}

// ---------------------------------------------------------------- moving unheard

// What MixVoice does to a voice's state over `frames` voice frames, without
// the sound: the position and the ramp go their own ways, frame by frame
// alike, and each stretch between two events is passed over in one stroke.
void Gus::MoveVoice(Voice& v, uint64_t frames) {
  const bool playing = (v.control & kCtlHalted) == 0;
  const bool ramping = (v.rampControl & kCtlHalted) == 0;
  if (!playing && !ramping) return;
  if (ramping && v.rampCounter == 0) v.rampCounter = 1;
  if (playing) MovePosition(v, frames);
  if (ramping) MoveRamp(v, frames);
}

void Gus::MovePosition(Voice& v, uint64_t frames) {
  const uint32_t step = v.frequency >> kFrequencyShift;
  const uint32_t start = v.loopStart, end = v.loopEnd;
  while (frames > 0) {
    const uint32_t pos = v.position;
    const bool down = (v.control & kCtlDownward) != 0;
    // Frames that only step, before the one that reaches a boundary.
    const uint64_t plain = PlainSteps(pos, step, start, end, down, frames);
    const uint64_t moved = plain * step;
    v.position = static_cast<uint32_t>(down ? pos - moved : pos + moved);
    frames -= plain;
    if (frames == 0) return;
    // The boundary.
    const uint32_t before = v.position;
    const uint8_t control = v.control;
    AdvancePosition(v);
    --frames;
    if (v.control & kCtlHalted) return;
    if (v.position == before && v.control == control) return;  // every further frame ends the same
    const bool forwardLoop = (v.control & (kCtlLoop | kCtlBidirectional | kCtlDownward)) == kCtlLoop;
    if (forwardLoop && end > start && v.position >= start && v.position < end && frames > 0) {
      // Inside a forward loop the position runs round it.
      const uint64_t len = end - start;
      const uint64_t travel = static_cast<uint64_t>(v.position - start) + frames * step;
      if (travel >= len && (v.control & kCtlIrqEnable)) MarkPending(v, true);
      v.position = static_cast<uint32_t>(start + travel % len);
      return;
    }
  }
}

void Gus::MoveRamp(Voice& v, uint64_t frames) {
  while (frames > 0) {
    if (v.rampCounter > frames) {
      v.rampCounter = static_cast<uint16_t>(v.rampCounter - frames);
      return;
    }
    frames -= v.rampCounter;
    v.rampCounter = RampInterval(v.rampRate);
    const uint16_t volume = v.volume;
    const uint8_t control = v.rampControl;
    StepRamp(v);
    if (v.rampControl & kCtlHalted) return;
    if (v.volume == volume && v.rampControl == control) {
      // Every further step changes nothing: only the count runs on.
      const uint16_t interval = v.rampCounter;
      v.rampCounter = static_cast<uint16_t>(interval - frames % interval);
      return;
    }
  }
}

// ---------------------------------------------------------------- bringing voices up to date

void Gus::UpdateEagerVoices() {
  uint32_t eager = 0;
  for (int n = 0; n < activeVoices_; ++n)
    if ((voices_[n].control | voices_[n].rampControl) & kCtlIrqEnable) eager |= 1u << n;
  eagerVoices_ = eager;
}

// Moves voice n through the voice frames before `voiceFrame`: mixed into the
// buffer while listening, else only moved. Voices beyond the active count,
// and all of them while the synthesiser is held in reset, stand still.
// The frequency of a voice with a fine frequency in span `span` of
// kFineSpan voice frames: one step higher in `fine` of every 256 spans,
// spread evenly, counted from the card's start so that the spans a voice
// plays never depend on when it was brought up to date.
uint16_t Gus::SpanFrequency(const Voice& v, uint64_t span) {
  const uint64_t higher = ((span + 1) * v.fine >> 8) - (span * v.fine >> 8);
  const uint32_t f = v.writtenFrequency + (higher != 0 ? 2u : 0u);  // one step: bit 0 is not used
  return static_cast<uint16_t>(std::min<uint32_t>(f, 0xFFFF));
}

void Gus::SyncVoice(int n, uint64_t voiceFrame) {
  Voice& v = voices_[n];
  if (v.fine == 0) {
    SyncVoiceStretch(n, voiceFrame);
    return;
  }
  // A voice that stands still goes through its spans in one stroke.
  const bool still = ((v.control & kCtlHalted) && (v.rampControl & kCtlHalted)) || n >= activeVoices_ ||
                     !(resetRegister_ & kResetRun);
  if (still) {
    if (voiceFrame > v.synced) v.synced = voiceFrame;
    v.frequency = SpanFrequency(v, v.synced / kFineSpan);
    return;
  }
  // Heard, the mix follows the spans itself.
  if (Listening()) {
    SyncVoiceStretch(n, voiceFrame);
    v.frequency = SpanFrequency(v, v.synced / kFineSpan);
    return;
  }
  // Unheard, the voice moves span by span, the spans of one frequency in
  // one stretch.
  // (The frequency of each span is found once: the one that ends a stretch
  // is the next stretch's.)
  uint64_t span = v.synced / kFineSpan;
  uint16_t f = SpanFrequency(v, span);
  while (v.synced < voiceFrame) {
    uint16_t next = f;
    while ((span + 1) * kFineSpan < voiceFrame && (next = SpanFrequency(v, span + 1)) == f) ++span;
    v.frequency = f;
    SyncVoiceStretch(n, std::min(voiceFrame, (span + 1) * kFineSpan));
    ++span;
    f = next;
  }
  v.frequency = SpanFrequency(v, v.synced / kFineSpan);
}

void Gus::SyncVoiceStretch(int n, uint64_t voiceFrame) {
  Voice& v = voices_[n];
  if (voiceFrame <= v.synced) return;
  const uint64_t frames = voiceFrame - v.synced;
  if (n < activeVoices_ && (resetRegister_ & kResetRun)) {
    if (Listening()) {
      const uint32_t at = static_cast<uint32_t>(v.synced - voiceFrames_);
      const auto count = static_cast<uint32_t>(frames);
      if (!(v.control & kCtlSixteen)) MixVoice<kData8>(v, mixLeft_ + 1 + at, mixRight_ + 1 + at, count, v.synced);
      else if (model_ == CardModel::Later)
        MixVoice<kData16Linear>(v, mixLeft_ + 1 + at, mixRight_ + 1 + at, count, v.synced);
      else MixVoice<kData16>(v, mixLeft_ + 1 + at, mixRight_ + 1 + at, count, v.synced);
      mixFilled_ = std::max(mixFilled_, at + count);
    } else {
      MoveVoice(v, frames);
    }
  }
  v.synced = voiceFrame;
}

void Gus::SyncVoiceNow(int n) {
  const uint64_t frame = FramesNow();
  // The buffer holds one chunk: while listening, a longer stretch is
  // rendered first.
  if (Listening() && frame > renderedFrames_ + kChunk) RenderTo(frame);
  SyncVoice(n, VoiceFrameAt(frame));
}

void Gus::SyncAllVoicesNow() {
  const uint64_t frame = FramesNow();
  if (Listening() && frame > renderedFrames_ + kChunk) RenderTo(frame);
  const uint64_t voiceFrame = VoiceFrameAt(frame);
  for (int n = 0; n < kVoices; ++n) SyncVoice(n, voiceFrame);
}

void Gus::CatchUpAll() {
  const uint64_t frame = FramesNow();
  if (Listening()) {
    RenderTo(frame);
  } else {
    const uint64_t voiceFrame = VoiceFrameAt(frame);
    for (int n = 0; n < kVoices; ++n) SyncVoice(n, voiceFrame);
    RenderTo(frame);
  }
}

void Gus::CatchUpEager() {
  const uint64_t frame = FramesNow();
  if (Listening() && frame > renderedFrames_ + kChunk) RenderTo(frame);
  const uint64_t voiceFrame = VoiceFrameAt(frame);
  for (uint32_t eager = eagerVoices_; eager != 0; eager &= eager - 1) SyncVoice(std::countr_zero(eager), voiceFrame);
}

const Gus::Voice& Gus::VoiceState(int v) {
  SyncVoiceNow(v & (kVoices - 1));
  return voices_[v & (kVoices - 1)];
}

// ---------------------------------------------------------------- output

uint64_t Gus::VoiceFrameAt(uint64_t outputFrame) const {
  if (outputFrame <= renderedFrames_) return voiceFrames_;
  return voiceFrames_ + ((voicePhase_ + (outputFrame - renderedFrames_) * voiceStep_) >> 32);
}

// Output frames [renderedFrames_, renderedFrames_ + frames), at most a chunk.
void Gus::RenderChunk(uint32_t frames) {
  const uint64_t one = uint64_t{1} << 32;
  if (!Listening()) {
    const uint64_t phase = voicePhase_ + frames * voiceStep_;
    voiceFrames_ += phase >> 32;
    voicePhase_ = phase & (one - 1);
    return;
  }
  uint32_t m = 0;
  const bool unit = voiceStep_ == one;  // 14 voices: a voice frame for every output frame
  if (unit) {
    m = frames;
  } else {
    for (uint32_t k = 0; k < frames; ++k) {
      voicePhase_ += voiceStep_;
      if (voicePhase_ >= one) {
        voicePhase_ -= one;
        ++m;
      }
      holdIndex_[k] = static_cast<uint16_t>(m);
    }
  }
  for (int n = 0; n < kVoices; ++n) SyncVoice(n, voiceFrames_ + m);
  mixLeft_[0] = heldLeft_;
  mixRight_[0] = heldRight_;

  const bool silent = !(resetRegister_ & kResetDacOn) || (mixControl_ & kMixLineOutOff);
  if (unit) ConvertChunk<true>(frames, silent);
  else ConvertChunk<false>(frames, silent);
  heldLeft_ = mixLeft_[m];
  heldRight_ = mixRight_[m];
  // Voices that are ahead keep what they mixed beyond this chunk.
  const uint32_t ahead = mixFilled_ > m ? mixFilled_ - m : 0;
  if (ahead) {
    std::memmove(mixLeft_ + 1, mixLeft_ + 1 + m, ahead * sizeof(int32_t));
    std::memmove(mixRight_ + 1, mixRight_ + 1 + m, ahead * sizeof(int32_t));
  }
  const uint32_t stale = std::max(mixFilled_, m) - ahead;
  std::memset(mixLeft_ + 1 + ahead, 0, stale * sizeof(int32_t));
  std::memset(mixRight_ + 1 + ahead, 0, stale * sizeof(int32_t));
  mixFilled_ = ahead;
  voiceFrames_ += m;
  const StageNote note{stageRestart_, lowPass_};
  stageRestart_ = false;
  if (converterSink_) {
    converterSink_(out_, frames, note);
  } else {
    stage_.Run(out_, out_, frames, note);
    if (sink_) sink_(out_, frames);
  }
}

// The voices' sum, held to the output rate and clipped (as the converter
// takes it), into out_. kUnit: output frame k shows voice frame k.
// Beyond the knee a frame is bent towards full scale along tanh, with the
// slope 1 where it starts, so that it never reaches it.
inline int16_t SoftLimit(int32_t v) {
  constexpr int32_t knee = Gus::kSoftKnee;
  if (v <= knee && v >= -knee) return static_cast<int16_t>(v);
  constexpr double room = 32767.0 - knee;
  const double over = static_cast<double>(v < 0 ? -static_cast<int64_t>(v) : v) - knee;
  const auto bent = static_cast<int32_t>(knee + room * std::tanh(over / room));
  const int32_t limited = std::min(bent, 32766);
  return static_cast<int16_t>(v < 0 ? -limited : limited);
}

// One sum scaled by the output gain in single precision and rounded to the
// nearest (ties to even), held within 32 bits.
inline int32_t Scaled(int32_t sum, float scale) {
  const float v = std::clamp(static_cast<float>(sum) * scale, -2147483520.0f, 2147483520.0f);
  return static_cast<int32_t>(std::lrintf(v));
}

inline int16_t Limited(int32_t v, bool soft) {
  return soft ? SoftLimit(v) : static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// The voices' sum scaled by the output gain, then limited (softly, or
// clipped as the converter does). The same single-precision operations
// whether four frames go at a time or one.
template <bool kUnit>
void Gus::ConvertChunkScaled(uint32_t frames) {
  const int32_t* __restrict const mixL = mixLeft_;
  const int32_t* __restrict const mixR = mixRight_;
  const uint16_t* __restrict const hold = holdIndex_;
  int16_t* __restrict const out = out_;
  const float scale = outputScale_;
  const bool soft = softLimit_;
  uint32_t k = 0;
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
  if constexpr (kUnit) {
    const __m128 s = _mm_set1_ps(scale);
    const __m128 top = _mm_set1_ps(2147483520.0f), bottom = _mm_set1_ps(-2147483520.0f);
    const __m128i knee = _mm_set1_epi32(kSoftKnee), negativeKnee = _mm_set1_epi32(-kSoftKnee);
    for (; k + 4 <= frames; k += 4) {
      const __m128 fl = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mixL + k + 1))), s);
      const __m128 fr = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mixR + k + 1))), s);
      const __m128i l = _mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(fl, top), bottom));
      const __m128i r = _mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(fr, top), bottom));
      if (soft) {
        const __m128i beyond = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(l, knee), _mm_cmplt_epi32(l, negativeKnee)),
                                            _mm_or_si128(_mm_cmpgt_epi32(r, knee), _mm_cmplt_epi32(r, negativeKnee)));
        if (_mm_movemask_epi8(beyond) != 0) {
          alignas(16) int32_t ls[4], rs[4];
          _mm_store_si128(reinterpret_cast<__m128i*>(ls), l);
          _mm_store_si128(reinterpret_cast<__m128i*>(rs), r);
          for (int j = 0; j < 4; ++j) {
            out[2 * (k + j)] = SoftLimit(ls[j]);
            out[2 * (k + j) + 1] = SoftLimit(rs[j]);
          }
          continue;
        }
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k),
                       _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
    }
  }
#elif defined(__wasm_simd128__)
  if constexpr (kUnit) {
    // The same four frames at a time in WebAssembly's lanes: rounded to the
    // nearest (ties to even) as lrintf does.
    const v128_t s = wasm_f32x4_splat(scale);
    const v128_t top = wasm_f32x4_splat(2147483520.0f), bottom = wasm_f32x4_splat(-2147483520.0f);
    const v128_t knee = wasm_i32x4_splat(kSoftKnee), negativeKnee = wasm_i32x4_splat(-kSoftKnee);
    for (; k + 4 <= frames; k += 4) {
      const v128_t fl = wasm_f32x4_mul(wasm_f32x4_convert_i32x4(wasm_v128_load(mixL + k + 1)), s);
      const v128_t fr = wasm_f32x4_mul(wasm_f32x4_convert_i32x4(wasm_v128_load(mixR + k + 1)), s);
      const v128_t l = wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_nearest(wasm_f32x4_pmax(wasm_f32x4_pmin(fl, top), bottom)));
      const v128_t r = wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_nearest(wasm_f32x4_pmax(wasm_f32x4_pmin(fr, top), bottom)));
      if (soft) {
        const v128_t beyond = wasm_v128_or(wasm_v128_or(wasm_i32x4_gt(l, knee), wasm_i32x4_lt(l, negativeKnee)),
                                           wasm_v128_or(wasm_i32x4_gt(r, knee), wasm_i32x4_lt(r, negativeKnee)));
        if (wasm_v128_any_true(beyond)) {
          alignas(16) int32_t ls[4], rs[4];
          wasm_v128_store(ls, l);
          wasm_v128_store(rs, r);
          for (int j = 0; j < 4; ++j) {
            out[2 * (k + j)] = SoftLimit(ls[j]);
            out[2 * (k + j) + 1] = SoftLimit(rs[j]);
          }
          continue;
        }
      }
      wasm_v128_store(out + 2 * k, wasm_i16x8_narrow_i32x4(wasm_i32x4_shuffle(l, r, 0, 4, 1, 5),
                                                          wasm_i32x4_shuffle(l, r, 2, 6, 3, 7)));
    }
  }
#endif
  for (; k < frames; ++k) {
    const uint32_t at = kUnit ? k + 1 : hold[k];
    out[2 * k] = Limited(Scaled(mixL[at], scale), soft);
    out[2 * k + 1] = Limited(Scaled(mixR[at], scale), soft);
  }
}

template <bool kUnit>
void Gus::ConvertChunk(uint32_t frames, bool silent) {
  if (silent) {
    std::memset(out_, 0, frames * 2 * sizeof(int16_t));
    return;
  }
  if (softLimit_ || outputGain_ != (int64_t{1} << 16)) {
    ConvertChunkScaled<kUnit>(frames);
    return;
  }
  const int32_t* __restrict const mixL = mixLeft_;
  const int32_t* __restrict const mixR = mixRight_;
  const uint16_t* __restrict const hold = holdIndex_;
  int16_t* __restrict const out = out_;
  uint32_t k = 0;
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
  if constexpr (kUnit) {
    // Four frames at a time: paired, scaled and saturated to 16 bits.
    for (; k + 4 <= frames; k += 4) {
      const __m128i l = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mixL + k + 1)), 8);
      const __m128i r = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mixR + k + 1)), 8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k),
                       _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
    }
  }
#elif defined(__wasm_simd128__)
  if constexpr (kUnit) {
    for (; k + 4 <= frames; k += 4) {
      const v128_t l = wasm_i32x4_shr(wasm_v128_load(mixL + k + 1), 8);
      const v128_t r = wasm_i32x4_shr(wasm_v128_load(mixR + k + 1), 8);
      wasm_v128_store(out + 2 * k, wasm_i16x8_narrow_i32x4(wasm_i32x4_shuffle(l, r, 0, 4, 1, 5),
                                                          wasm_i32x4_shuffle(l, r, 2, 6, 3, 7)));
    }
  }
#endif
  for (; k < frames; ++k) {
    const uint32_t at = kUnit ? k + 1 : hold[k];
    out[2 * k] = Clip16(mixL[at] >> 8);
    out[2 * k + 1] = Clip16(mixR[at] >> 8);
  }
}

// ---------------------------------------------------------------- output stage

// First-order low-pass near 8 kHz, in single precision, rounded to the
// nearest and clipped: each side's y += alpha x (x - y), frame by frame.
namespace {

const float kStageAlpha = static_cast<float>(1.0 - std::exp(-2.0 * std::acos(-1.0) * 8000.0 / Gus::kOutputRate));

// The recursion frame by frame from (left, right).
void StageSerial(const int16_t* in, int16_t* out, size_t frames, float& left, float& right) {
  const float alpha = kStageAlpha;
  float lpL = left, lpR = right;
  size_t k = 0;
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
  // Both sides in one register: the same operations in the same order on
  // each, so the same bits; rounded to the nearest as lrintf does, and
  // saturated to 16 bits.
  {
    __m128 lp = _mm_setr_ps(lpL, lpR, 0.0f, 0.0f);
    const __m128 a = _mm_set1_ps(alpha);
    for (; k < frames; ++k) {
      int32_t pair;
      std::memcpy(&pair, in + 2 * k, sizeof pair);
      const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(_mm_cvtsi32_si128(pair), _mm_cvtsi32_si128(pair)), 16);
      lp = _mm_add_ps(lp, _mm_mul_ps(a, _mm_sub_ps(_mm_cvtepi32_ps(wide), lp)));
      const __m128i rounded = _mm_packs_epi32(_mm_cvtps_epi32(lp), _mm_setzero_si128());
      pair = _mm_cvtsi128_si32(rounded);
      std::memcpy(out + 2 * k, &pair, sizeof pair);
    }
    alignas(16) float kept[4];
    _mm_store_ps(kept, lp);
    lpL = kept[0];
    lpR = kept[1];
  }
#elif defined(__wasm_simd128__)
  // The same in WebAssembly's lanes (the two lanes above the sides carry a
  // copy of them, unused).
  {
    v128_t lp = wasm_f32x4_make(lpL, lpR, 0.0f, 0.0f);
    const v128_t a = wasm_f32x4_splat(alpha);
    const v128_t zero = wasm_i32x4_splat(0);
    for (; k < frames; ++k) {
      int32_t pair;
      std::memcpy(&pair, in + 2 * k, sizeof pair);
      const v128_t wide = wasm_i32x4_extend_low_i16x8(wasm_i32x4_splat(pair));
      lp = wasm_f32x4_add(lp, wasm_f32x4_mul(a, wasm_f32x4_sub(wasm_f32x4_convert_i32x4(wide), lp)));
      const v128_t rounded = wasm_i16x8_narrow_i32x4(wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_nearest(lp)), zero);
      pair = wasm_i32x4_extract_lane(rounded, 0);
      std::memcpy(out + 2 * k, &pair, sizeof pair);
    }
    lpL = wasm_f32x4_extract_lane(lp, 0);
    lpR = wasm_f32x4_extract_lane(lp, 1);
  }
#endif
  for (; k < frames; ++k) {
    lpL += alpha * (static_cast<float>(in[2 * k]) - lpL);
    lpR += alpha * (static_cast<float>(in[2 * k + 1]) - lpR);
    out[2 * k] = Clip16(static_cast<int32_t>(std::lrintf(lpL)));
    out[2 * k + 1] = Clip16(static_cast<int32_t>(std::lrintf(lpR)));
  }
  left = lpL;
  right = lpR;
}

// Each frame depends on the one before, so a long block goes faster cut
// into pieces that run side by side, each of them a lane of its own. A
// piece after the first starts kStageLead frames early, from the input
// there: the filter forgets where it started within so many frames (as a
// rule to the bit; each frame keeps under a third of the difference), so it
// meets the piece at the state the frames before leave. That is checked:
// a piece whose state at its start differs from the true one, the end of
// the piece before, is run again frame by frame from it. The sound is
// therefore always the frame-by-frame recursion's.
constexpr size_t kStageLead = 24;
constexpr size_t kStagePieces = 8;
constexpr size_t kStageShortestPiece = 16;
constexpr size_t kStageBlock = 1024;
constexpr size_t kStageMostSteps = (kStageBlock - kStageLead) / kStagePieces + kStageLead;

inline uint32_t Bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// The lanes side by side for `steps` steps: piece j runs the frames of
// `in` from j x `stride` on, and its outputs go to `out` from j x `steps`
// on. `lanes` holds each piece's two sides (left, right, left, right, ...);
// after step `markAt` (a multiple of 4) they are copied to `marked`.
void StageLanes(const int16_t* in, size_t stride, size_t steps, int16_t* out, float* lanes, size_t markAt,
                float* marked) {
  constexpr size_t kLanes = 2 * kStagePieces;
  const float alpha = kStageAlpha;
  size_t t = 0;
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
  static_assert(kLanes == 16);
  const __m128 a = _mm_set1_ps(alpha);
  __m128 y[4];
  for (int r = 0; r < 4; ++r) y[r] = _mm_loadu_ps(lanes + 4 * r);
  // Four frames of four pieces (a frame's two sides as one 32-bit lane)
  // turned into four steps of the four, and back.
  const auto transpose = [](__m128i& p, __m128i& q, __m128i& r, __m128i& s) {
    const __m128i t0 = _mm_unpacklo_epi32(p, q), t1 = _mm_unpacklo_epi32(r, s);
    const __m128i t2 = _mm_unpackhi_epi32(p, q), t3 = _mm_unpackhi_epi32(r, s);
    p = _mm_unpacklo_epi64(t0, t1);
    q = _mm_unpackhi_epi64(t0, t1);
    r = _mm_unpacklo_epi64(t2, t3);
    s = _mm_unpackhi_epi64(t2, t3);
  };
  const auto widen = [](__m128i v, bool high) {
    const __m128i w = high ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v);
    return _mm_cvtepi32_ps(_mm_srai_epi32(w, 16));
  };
  const auto load = [&](size_t piece, size_t step) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * (piece * stride + step)));
  };
  for (; t + 4 <= steps; t += 4) {
    if (t == markAt)
      for (int r = 0; r < 4; ++r) _mm_storeu_ps(marked + 4 * r, y[r]);
    // x[g][i]: step t + i of pieces 4g .. 4g + 3.
    __m128i x[2][4];
    for (size_t g = 0; g < 2; ++g) {
      for (size_t i = 0; i < 4; ++i) x[g][i] = load(4 * g + i, t);
      transpose(x[g][0], x[g][1], x[g][2], x[g][3]);
    }
    __m128i o[2][4];
    for (size_t i = 0; i < 4; ++i) {
      for (size_t g = 0; g < 2; ++g) {
        __m128& lo = y[2 * g];
        __m128& hi = y[2 * g + 1];
        lo = _mm_add_ps(lo, _mm_mul_ps(a, _mm_sub_ps(widen(x[g][i], false), lo)));
        hi = _mm_add_ps(hi, _mm_mul_ps(a, _mm_sub_ps(widen(x[g][i], true), hi)));
        o[g][i] = _mm_packs_epi32(_mm_cvtps_epi32(lo), _mm_cvtps_epi32(hi));
      }
    }
    for (size_t g = 0; g < 2; ++g) {
      transpose(o[g][0], o[g][1], o[g][2], o[g][3]);
      for (size_t i = 0; i < 4; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * ((4 * g + i) * steps + t)), o[g][i]);
    }
  }
  // The last few steps one at a time.
  for (; t < steps; ++t) {
    if (t == markAt)
      for (int r = 0; r < 4; ++r) _mm_storeu_ps(marked + 4 * r, y[r]);
    const auto pair = [&](size_t piece) {
      int32_t v;
      std::memcpy(&v, in + 2 * (piece * stride + t), sizeof v);
      return _mm_cvtsi32_si128(v);
    };
    for (size_t r = 0; r < 4; ++r) {
      const __m128i x = _mm_unpacklo_epi32(pair(2 * r), pair(2 * r + 1));
      y[r] = _mm_add_ps(y[r], _mm_mul_ps(a, _mm_sub_ps(widen(x, false), y[r])));
      const __m128i q = _mm_packs_epi32(_mm_cvtps_epi32(y[r]), _mm_setzero_si128());
      const int32_t first = _mm_cvtsi128_si32(q), second = _mm_cvtsi128_si32(_mm_srli_si128(q, 4));
      std::memcpy(out + 2 * (2 * r * steps + t), &first, sizeof first);
      std::memcpy(out + 2 * ((2 * r + 1) * steps + t), &second, sizeof second);
    }
  }
  if (t == markAt)
    for (int r = 0; r < 4; ++r) _mm_storeu_ps(marked + 4 * r, y[r]);
  for (int r = 0; r < 4; ++r) _mm_storeu_ps(lanes + 4 * r, y[r]);
#elif defined(__wasm_simd128__)
  // The same steps in WebAssembly's lanes; values stay within 16 bits, so
  // truncation after rounding to the nearest converts as above.
  static_assert(kLanes == 16);
  const v128_t a = wasm_f32x4_splat(alpha);
  v128_t y[4];
  for (int r = 0; r < 4; ++r) y[r] = wasm_v128_load(lanes + 4 * r);
  const auto transpose = [](v128_t& p, v128_t& q, v128_t& r, v128_t& s) {
    const v128_t t0 = wasm_i32x4_shuffle(p, q, 0, 4, 1, 5), t1 = wasm_i32x4_shuffle(r, s, 0, 4, 1, 5);
    const v128_t t2 = wasm_i32x4_shuffle(p, q, 2, 6, 3, 7), t3 = wasm_i32x4_shuffle(r, s, 2, 6, 3, 7);
    p = wasm_i64x2_shuffle(t0, t1, 0, 2);
    q = wasm_i64x2_shuffle(t0, t1, 1, 3);
    r = wasm_i64x2_shuffle(t2, t3, 0, 2);
    s = wasm_i64x2_shuffle(t2, t3, 1, 3);
  };
  const auto widen = [](v128_t v, bool high) {
    return wasm_f32x4_convert_i32x4(high ? wasm_i32x4_extend_high_i16x8(v) : wasm_i32x4_extend_low_i16x8(v));
  };
  const auto rounded = [](v128_t v) { return wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_nearest(v)); };
  const auto load = [&](size_t piece, size_t step) { return wasm_v128_load(in + 2 * (piece * stride + step)); };
  for (; t + 4 <= steps; t += 4) {
    if (t == markAt)
      for (int r = 0; r < 4; ++r) wasm_v128_store(marked + 4 * r, y[r]);
    v128_t x[2][4];
    for (size_t g = 0; g < 2; ++g) {
      for (size_t i = 0; i < 4; ++i) x[g][i] = load(4 * g + i, t);
      transpose(x[g][0], x[g][1], x[g][2], x[g][3]);
    }
    v128_t o[2][4];
    for (size_t i = 0; i < 4; ++i) {
      for (size_t g = 0; g < 2; ++g) {
        v128_t& lo = y[2 * g];
        v128_t& hi = y[2 * g + 1];
        lo = wasm_f32x4_add(lo, wasm_f32x4_mul(a, wasm_f32x4_sub(widen(x[g][i], false), lo)));
        hi = wasm_f32x4_add(hi, wasm_f32x4_mul(a, wasm_f32x4_sub(widen(x[g][i], true), hi)));
        o[g][i] = wasm_i16x8_narrow_i32x4(rounded(lo), rounded(hi));
      }
    }
    for (size_t g = 0; g < 2; ++g) {
      transpose(o[g][0], o[g][1], o[g][2], o[g][3]);
      for (size_t i = 0; i < 4; ++i) wasm_v128_store(out + 2 * ((4 * g + i) * steps + t), o[g][i]);
    }
  }
  for (; t < steps; ++t) {
    if (t == markAt)
      for (int r = 0; r < 4; ++r) wasm_v128_store(marked + 4 * r, y[r]);
    const auto pair = [&](size_t piece) {
      int32_t v;
      std::memcpy(&v, in + 2 * (piece * stride + t), sizeof v);
      return v;
    };
    for (size_t r = 0; r < 4; ++r) {
      const v128_t x = wasm_i32x4_make(pair(2 * r), pair(2 * r + 1), 0, 0);
      y[r] = wasm_f32x4_add(y[r], wasm_f32x4_mul(a, wasm_f32x4_sub(widen(x, false), y[r])));
      const v128_t q = wasm_i16x8_narrow_i32x4(rounded(y[r]), wasm_i32x4_splat(0));
      const int32_t first = wasm_i32x4_extract_lane(q, 0), second = wasm_i32x4_extract_lane(q, 1);
      std::memcpy(out + 2 * (2 * r * steps + t), &first, sizeof first);
      std::memcpy(out + 2 * ((2 * r + 1) * steps + t), &second, sizeof second);
    }
  }
  if (t == markAt)
    for (int r = 0; r < 4; ++r) wasm_v128_store(marked + 4 * r, y[r]);
  for (int r = 0; r < 4; ++r) wasm_v128_store(lanes + 4 * r, y[r]);
#else
  // Without the vector path, step by step.
  float v[kLanes];
  std::memcpy(v, lanes, sizeof v);
  for (; t < steps; ++t) {
    if (t == markAt) std::memcpy(marked, v, sizeof v);
    for (size_t i = 0; i < kLanes; ++i) {
      const size_t j = i / 2, side = i % 2;
      v[i] += alpha * (static_cast<float>(in[2 * (j * stride + t) + side]) - v[i]);
      out[2 * (j * steps + t) + side] = Clip16(static_cast<int32_t>(std::lrintf(v[i])));
    }
  }
  if (t == markAt) std::memcpy(marked, v, sizeof v);
  std::memcpy(lanes, v, sizeof v);
#endif
}

// One block of at most kStageBlock frames.
void StageBlock(const int16_t* in, int16_t* out, size_t frames, float& left, float& right) {
  constexpr size_t kLead = kStageLead, kPieces = kStagePieces;
  static_assert(kLead % 4 == 0);
  const size_t piece = frames < kLead ? 0 : (frames - kLead) / kPieces;
  if (piece < kStageShortestPiece) {
    StageSerial(in, out, frames, left, right);
    return;
  }
  // Piece j runs the frames from j x piece on, for kLead + piece steps: the
  // first all of them, the others the last `piece` (after their lead).
  const size_t steps = kLead + piece;
  alignas(16) int16_t results[kStageMostSteps * 2 * kPieces];
  float lanes[2 * kPieces], marked[2 * kPieces];
  lanes[0] = left;
  lanes[1] = right;
  for (size_t j = 1; j < kPieces; ++j) {
    lanes[2 * j] = static_cast<float>(in[2 * j * piece]);
    lanes[2 * j + 1] = static_cast<float>(in[2 * j * piece + 1]);
  }
  StageLanes(in, piece, steps, results, lanes, kLead, marked);
  // Each piece checked against the end of the one before, in order, and
  // written out; a piece's own input is read before its output is written
  // (in place, the next piece's is not touched).
  float trueLeft = lanes[0], trueRight = lanes[1];
  std::memcpy(out, results, 2 * steps * sizeof(int16_t));
  for (size_t j = 1; j < kPieces; ++j) {
    const size_t first = kLead + j * piece;
    if (Bits(marked[2 * j]) == Bits(trueLeft) && Bits(marked[2 * j + 1]) == Bits(trueRight)) {
      trueLeft = lanes[2 * j];
      trueRight = lanes[2 * j + 1];
      std::memcpy(out + 2 * first, results + 2 * (j * steps + kLead), 2 * piece * sizeof(int16_t));
    } else {
      StageSerial(in + 2 * first, out + 2 * first, piece, trueLeft, trueRight);
    }
  }
  // What is left over after the pieces, from the last one's end.
  const size_t done = kLead + kPieces * piece;
  StageSerial(in + 2 * done, out + 2 * done, frames - done, trueLeft, trueRight);
  left = trueLeft;
  right = trueRight;
}

}  // namespace

void Gus::OutputStage::Run(const int16_t* in, int16_t* out, size_t frames, StageNote note) {
  if (note.restart) left_ = right_ = 0;
  if (!note.lowPass) {
    if (out != in) std::memcpy(out, in, frames * 2 * sizeof(int16_t));
    return;
  }
  for (size_t k = 0; k < frames; k += kStageBlock)
    StageBlock(in + 2 * k, out + 2 * k, std::min(kStageBlock, frames - k), left_, right_);
}

uint64_t Gus::FramesAt(Nanos time) {
  constexpr Nanos kSecond = 1'000'000'000;
  return time / kSecond * kOutputRate + (time % kSecond) * kOutputRate / kSecond;
}

// The output frame of the present. Time moves a microsecond a port access
// and a frame lasts about 23: most calls find the frame they found before,
// and the next ones are counted on without dividing.
uint64_t Gus::FramesNow() {
  constexpr uint64_t kSecond = 1'000'000'000;
  constexpr uint64_t kQuotient = kSecond / kOutputRate;
  constexpr uint64_t kRemainder = kSecond % kOutputRate;
  FrameClock& c = frameClock_;
  const Nanos now = machine_.Now();
  if (now >= c.start && now < c.next) return c.frame;
  if (now >= c.next && now - c.next < 64 * kQuotient) {
    while (now >= c.next) {
      ++c.frame;
      c.start = c.next;
      c.nextQuotient += kQuotient;
      c.nextRemainder += kRemainder;
      if (c.nextRemainder >= kOutputRate) {
        c.nextRemainder -= kOutputRate;
        ++c.nextQuotient;
      }
      c.next = c.nextQuotient + (c.nextRemainder != 0);
    }
    return c.frame;
  }
  // The first time at which frame f has begun is ceil(f x 10^9 / rate).
  c.frame = FramesAt(now);
  const auto firstTime = [](uint64_t frame) {
    const uint64_t whole = frame / kOutputRate, part = frame % kOutputRate;
    const uint64_t q = whole * kSecond + part * kSecond / kOutputRate;
    return std::pair<uint64_t, uint64_t>{q, part * kSecond % kOutputRate};
  };
  const auto [q0, r0] = firstTime(c.frame);
  const auto [q1, r1] = firstTime(c.frame + 1);
  c.start = q0 + (r0 != 0);
  c.nextQuotient = q1;
  c.nextRemainder = r1;
  c.next = q1 + (r1 != 0);
  return c.frame;
}

void Gus::RenderTo(uint64_t frame) {
  while (renderedFrames_ < frame) {
    auto n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, frame - renderedFrames_));
    RenderChunk(n);
    renderedFrames_ += n;
  }
}

void Gus::OnRender(void* owner, Nanos due) {
  auto* g = static_cast<Gus*>(owner);
  const uint64_t frame = FramesAt(due);
  const uint64_t voiceFrame = g->VoiceFrameAt(frame);
  if (g->Listening()) g->RenderTo(frame);
  for (uint32_t eager = g->eagerVoices_; eager != 0; eager &= eager - 1)
    g->SyncVoice(std::countr_zero(eager), voiceFrame);
  if (!g->Listening()) g->RenderTo(frame);
  g->machine_.Clock().Arm(g->renderEvent_, due + g->renderInterval_);
}

void Gus::RenderForBenchmark(size_t frames) {
  while (frames > 0) {
    auto n = static_cast<uint32_t>(std::min<size_t>(kChunk, frames));
    RenderChunk(n);
    renderedFrames_ += n;
    frames -= n;
  }
}

}  // namespace vpc

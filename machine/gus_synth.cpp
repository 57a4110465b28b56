// The card's synthesis: the voices read card memory, interpolate, follow
// their loops and volume ramps, and are summed, held to the output rate,
// passed through the output stage and handed to the audio sink.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "machine/gus.h"
#include "machine/gus_registers.h"
#include "machine/machine.h"

namespace vpc {

using namespace gf1;

namespace {

constexpr uint32_t kPositionMask = 0x1FFFFFFF;  // 20-bit address, 9-bit fraction
constexpr uint32_t kAddressMask = Gus::kDramSize - 1;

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
      double a = p <= kPanCentre ? quarter * p / kPanCentre : quarter + quarter * (p - kPanCentre) / (kPanMask - kPanCentre);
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

inline int32_t Sample16(const uint8_t* dram, uint32_t position) {
  uint32_t a = (position >> kFractionBits) & kAddressMask;
  uint32_t p0 = WordByteAddress(a), p1 = WordByteAddress(a + 1);
  int32_t s0 = static_cast<int16_t>(static_cast<uint16_t>(dram[p0] | (dram[p0 + 1] << 8)));
  int32_t s1 = static_cast<int16_t>(static_cast<uint16_t>(dram[p1] | (dram[p1 + 1] << 8)));
  return s0 + (((s1 - s0) * static_cast<int32_t>(position & kFractionMask)) >> kFractionBits);
}

inline int16_t Clip16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

void Gus::PrepareSynthesis() { GetTables(); }

double Gus::VoiceRate(int activeVoices) {
  activeVoices = std::clamp(activeVoices, kMinActiveVoices, kVoices);
  return 1'000'000.0 / (1.619695497 * activeVoices);
}

void Gus::SetVoiceRateStep() {
  double step = VoiceRate(activeVoices_) / kOutputRate * 4294967296.0;
  uint64_t one = uint64_t{1} << 32;
  voiceStep_ = std::min(one, static_cast<uint64_t>(std::llround(step)));
}

void Gus::UpdateGain(Voice& v) {
  const Tables& t = GetTables();
  double a = t.volume[v.volume & kVolumeMax];
  v.gainLeft = static_cast<int32_t>(std::lround(a * t.panLeft[v.pan & kPanMask]));
  v.gainRight = static_cast<int32_t>(std::lround(a * t.panRight[v.pan & kPanMask]));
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
  if (reached && (v.control & kCtlIrqEnable)) {
    v.wavePending = true;
    SetStatus(kStatusVoiceEnd);
  }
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
    if (v.rampControl & kCtlIrqEnable) {
      v.rampPending = true;
      SetStatus(kStatusRamp);
    }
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

template <bool kSixteen>
void Gus::MixVoice(Voice& v, uint32_t frames) {
  bool playing = (v.control & kCtlHalted) == 0;
  bool ramping = (v.rampControl & kCtlHalted) == 0;
  if (!playing && !ramping) return;
  if (ramping && v.rampCounter == 0) v.rampCounter = 1;
  const uint8_t* dram = dram_.data();
  int32_t* left = mixLeft_ + 1;
  int32_t* right = mixRight_ + 1;
  uint32_t i = 0;
  while (i < frames) {
    // A run of samples without a ramp step.
    uint32_t run = frames - i;
    if (ramping) run = std::min<uint32_t>(run, v.rampCounter);
    if (playing) {
      const int32_t gl = v.gainLeft, gr = v.gainRight;
      const uint32_t step = v.frequency >> kFrequencyShift;
      const uint32_t end = v.loopEnd, start = v.loopStart;
      uint32_t pos = v.position;
      uint32_t k = 0;
      const bool down = (v.control & kCtlDownward) != 0;
      for (; k < run; ++k) {
        int32_t s = kSixteen ? Sample16(dram, pos) : Sample8(dram, pos);
        left[i + k] += (s * gl) >> 8;
        right[i + k] += (s * gr) >> 8;
        // The common case stays inside the loop; boundaries go the long way.
        if (!down && pos + step < end) {
          pos += step;
        } else if (down && pos > start + step) {
          pos -= step;
        } else {
          v.position = pos;
          AdvancePosition(v);
          pos = v.position;
          if ((v.control & kCtlHalted) || ((v.control & kCtlDownward) != 0) != down) {
            ++k;
            break;
          }
        }
      }
      v.position = pos;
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

void Gus::MixVoices(uint32_t frames) {
  for (int n = 0; n < activeVoices_; ++n) {
    Voice& v = voices_[n];
    if (v.control & kCtlSixteen) MixVoice<true>(v, frames);
    else MixVoice<false>(v, frames);
  }
}

void Gus::RenderChunk(uint32_t frames) {
  const uint64_t one = uint64_t{1} << 32;
  uint32_t m = 0;
  for (uint32_t k = 0; k < frames; ++k) {
    voicePhase_ += voiceStep_;
    if (voicePhase_ >= one) {
      voicePhase_ -= one;
      ++m;
    }
    holdIndex_[k] = static_cast<uint16_t>(m);
  }
  mixLeft_[0] = heldLeft_;
  mixRight_[0] = heldRight_;
  if (m) {
    std::memset(mixLeft_ + 1, 0, m * sizeof(int32_t));
    std::memset(mixRight_ + 1, 0, m * sizeof(int32_t));
    if (resetRegister_ & kResetRun) MixVoices(m);
  }
  heldLeft_ = mixLeft_[m];
  heldRight_ = mixRight_[m];

  const bool silent = !(resetRegister_ & kResetDacOn) || (mixControl_ & kMixLineOutOff);
  // First-order low-pass near 8 kHz.
  static const float kAlpha = static_cast<float>(1.0 - std::exp(-2.0 * std::acos(-1.0) * 8000.0 / kOutputRate));
  for (uint32_t k = 0; k < frames; ++k) {
    int32_t l = silent ? 0 : Clip16(mixLeft_[holdIndex_[k]] >> 8);
    int32_t r = silent ? 0 : Clip16(mixRight_[holdIndex_[k]] >> 8);
    if (lowPass_) {
      lowPassLeft_ += kAlpha * (static_cast<float>(l) - lowPassLeft_);
      lowPassRight_ += kAlpha * (static_cast<float>(r) - lowPassRight_);
      l = static_cast<int32_t>(std::lrintf(lowPassLeft_));
      r = static_cast<int32_t>(std::lrintf(lowPassRight_));
    }
    out_[2 * k] = Clip16(l);
    out_[2 * k + 1] = Clip16(r);
  }
  if (sink_) sink_(out_, frames);
}

uint64_t Gus::FramesAt(Nanos time) const {
  constexpr Nanos kSecond = 1'000'000'000;
  return time / kSecond * kOutputRate + (time % kSecond) * kOutputRate / kSecond;
}

void Gus::RenderTo(uint64_t frame) {
  while (renderedFrames_ < frame) {
    auto n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, frame - renderedFrames_));
    RenderChunk(n);
    renderedFrames_ += n;
  }
}

void Gus::CatchUp() { RenderTo(FramesAt(machine_.Now())); }

void Gus::OnRender(void* owner, Nanos due) {
  auto* g = static_cast<Gus*>(owner);
  g->RenderTo(g->FramesAt(due));
  g->machine_.Clock().Arm(g->renderEvent_, due + kRenderInterval);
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

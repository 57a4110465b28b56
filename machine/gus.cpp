#include "machine/gus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "machine/machine.h"

namespace vpc {

namespace {

// Port offsets from the base.
constexpr uint16_t kMixControl = 0x000;
constexpr uint16_t kIrqStatus = 0x006;
constexpr uint16_t kTimerControl = 0x008;
constexpr uint16_t kTimerData = 0x009;
constexpr uint16_t kLatch = 0x00B;
constexpr uint16_t kRegisterControl = 0x00F;
constexpr uint16_t kVoiceSelect = 0x102;
constexpr uint16_t kRegisterSelect = 0x103;
constexpr uint16_t kDataLow = 0x104;
constexpr uint16_t kDataHigh = 0x105;
constexpr uint16_t kDramData = 0x107;

// Interrupt status bits (B+6).
constexpr uint8_t kStatusTimer1 = 0x04;
constexpr uint8_t kStatusTimer2 = 0x08;
constexpr uint8_t kStatusVoiceEnd = 0x20;
constexpr uint8_t kStatusRamp = 0x40;
constexpr uint8_t kStatusDma = 0x80;

// Voice control (00h) and ramp control (0Dh) bits.
constexpr uint8_t kStopped = 0x01;
constexpr uint8_t kStop = 0x02;
constexpr uint8_t kSixteen = 0x04;
constexpr uint8_t kLoop = 0x08;
constexpr uint8_t kBidirectional = 0x10;
constexpr uint8_t kIrqEnable = 0x20;
constexpr uint8_t kDownward = 0x40;

constexpr uint32_t kPositionMask = 0x1FFFFFFF;  // 20-bit address, 9-bit fraction
constexpr uint32_t kAddressMask = Gus::kDramSize - 1;

constexpr int kIrqLines[8] = {-1, 2, 5, 3, 7, 11, 12, 15};
constexpr int kDmaChannels[8] = {-1, 1, 3, 5, 6, 7, -1, -1};

constexpr Nanos kTimerUnit[2] = {80'000, 320'000};
constexpr uint16_t kRampDivider[4] = {1, 8, 64, 512};

bool Is16BitRegister(uint8_t r) {
  switch (r) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05:
    case 0x09: case 0x0A: case 0x0B: case 0x42: case 0x43:
      return true;
    default:
      return false;
  }
}

// Register number as written for reads at number + 80h.
uint8_t WriteNumber(uint8_t reg) { return (reg >= 0x80 && reg < 0x90) ? static_cast<uint8_t>(reg - 0x80) : reg; }

struct Tables {
  // Amplitude of each 12-bit volume, 1.0 = 65536: 2^e x (1 + m/256) / 2^16.
  double volume[4096];
  double panLeft[16];
  double panRight[16];
  Tables() {
    volume[0] = 0.0;
    for (int v = 1; v < 4096; ++v) {
      int e = v >> 8, m = v & 0xFF;
      volume[v] = std::ldexp(256.0 + m, e) / 256.0;
    }
    const double quarter = std::acos(-1.0) / 4;
    for (int p = 0; p < 16; ++p) {
      double a = p <= 7 ? quarter * p / 7.0 : quarter + quarter * (p - 7) / 8.0;
      panLeft[p] = std::cos(a);
      panRight[p] = std::sin(a);
    }
    panRight[0] = 0.0;
    panLeft[15] = 0.0;
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

inline int32_t Sample8(const uint8_t* dram, uint32_t position) {
  uint32_t a = (position >> 9) & kAddressMask;
  int32_t s0 = static_cast<int8_t>(dram[a]) * 256;
  int32_t s1 = static_cast<int8_t>(dram[(a + 1) & kAddressMask]) * 256;
  return s0 + (((s1 - s0) * static_cast<int32_t>(position & 0x1FF)) >> 9);
}

// 16-bit voices address words within their 256 KiB bank.
inline uint32_t WordByte(uint32_t a) { return (a & 0xC0000) | ((a & 0x1FFFF) << 1); }

inline int32_t Sample16(const uint8_t* dram, uint32_t position) {
  uint32_t a = (position >> 9) & kAddressMask;
  uint32_t p0 = WordByte(a), p1 = WordByte(a + 1);
  int32_t s0 = static_cast<int16_t>(static_cast<uint16_t>(dram[p0] | (dram[p0 + 1] << 8)));
  int32_t s1 = static_cast<int16_t>(static_cast<uint16_t>(dram[p1] | (dram[p1 + 1] << 8)));
  return s0 + (((s1 - s0) * static_cast<int32_t>(position & 0x1FF)) >> 9);
}

inline int16_t Clip16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

Gus::Gus(Machine& machine, uint16_t base) : machine_(machine), base_(base), dram_(kDramSize, 0) {
  GetTables();
  timerEvent_[0].callback = &Gus::OnTimer1;
  timerEvent_[1].callback = &Gus::OnTimer2;
  renderEvent_.callback = &Gus::OnRender;
  timerEvent_[0].owner = timerEvent_[1].owner = renderEvent_.owner = this;
  machine_.MapPorts(base_, 0x10, this);
  machine_.MapPorts(static_cast<uint16_t>(base_ + 0x100), 0x10, this);
  std::memset(mixLeft_, 0, sizeof mixLeft_);
  std::memset(mixRight_, 0, sizeof mixRight_);
  lowPass_ = machine_.Config().lowPass;
  Reset();
}

Gus::~Gus() {
  Scheduler& clock = machine_.Clock();
  clock.Disarm(timerEvent_[0]);
  clock.Disarm(timerEvent_[1]);
  clock.Disarm(renderEvent_);
  if (dmaChannel_ >= 0) machine_.dma().Release(dmaChannel_);
}

void Gus::Reset() {
  StopDma();
  mixControl_ = 0x0B;  // line input and output off, latches enabled
  registerControl_ = 0;
  irqLatch_ = dmaLatch_ = 0;
  timerSelect_ = 0;
  voiceSelect_ = registerSelect_ = 0;
  dramLow_ = 0;
  dramHigh_ = 0;
  dmaAddress_ = 0;
  timerCount_[0] = timerCount_[1] = 0;
  activeVoices_ = 14;
  SetVoiceRateStep();
  resetRegister_ = 0;
  ResetSynth();
  voicePhase_ = 0;
  heldLeft_ = heldRight_ = 0;
  lowPassLeft_ = lowPassRight_ = 0;
  renderedFrames_ = FramesAt(machine_.Now());
  machine_.Clock().Arm(renderEvent_, machine_.Now() + kRenderInterval);
}

// Holds the synthesiser in reset: voices stopped and silent, timers stopped,
// nothing pending.
void Gus::ResetSynth() {
  for (Voice& v : voices_) v = Voice{};
  for (Voice& v : voices_) UpdateGain(v);
  machine_.Clock().Disarm(timerEvent_[0]);
  machine_.Clock().Disarm(timerEvent_[1]);
  timerStart_ = 0;
  timerControl_ = 0;
  StopDma();
  dmaControl_ = 0;
  dmaPending_ = false;
  samplingControl_ = 0;
  status_ = 0;
}

void Gus::SetAudioSink(AudioSink sink) {
  CatchUp();
  sink_ = std::move(sink);
}

void Gus::SetLowPass(bool on) {
  CatchUp();
  lowPass_ = on;
}

void Gus::FlushAudio() { CatchUp(); }

double Gus::VoiceRate(int activeVoices) {
  activeVoices = std::clamp(activeVoices, 14, 32);
  return 1'000'000.0 / (1.619695497 * activeVoices);
}

void Gus::SetVoiceRateStep() {
  double step = VoiceRate(activeVoices_) / kOutputRate * 4294967296.0;
  uint64_t one = uint64_t{1} << 32;
  voiceStep_ = std::min(one, static_cast<uint64_t>(std::llround(step)));
}

int Gus::LatchedIrqLine() const { return kIrqLines[irqLatch_ & 7]; }
int Gus::LatchedDmaChannel() const { return kDmaChannels[dmaLatch_ & 7]; }

// ---------------------------------------------------------------- interrupts

void Gus::SetStatus(uint8_t bit) {
  bool was = (status_ & bit) != 0;
  status_ = static_cast<uint8_t>(status_ | bit);
  if (was) return;
  int line = LatchedIrqLine();
  if ((mixControl_ & 0x08) && (resetRegister_ & 0x04) && line >= 0) machine_.pic().Raise(line);
}

void Gus::UpdateVoiceStatus() {
  bool wave = false, ramp = false;
  for (const Voice& v : voices_) {
    wave = wave || v.wavePending;
    ramp = ramp || v.rampPending;
  }
  if (!wave) status_ = static_cast<uint8_t>(status_ & ~kStatusVoiceEnd);
  if (!ramp) status_ = static_cast<uint8_t>(status_ & ~kStatusRamp);
  if (wave) SetStatus(kStatusVoiceEnd);
  if (ramp) SetStatus(kStatusRamp);
}

// Register 8Fh: the lowest voice with an interrupt pending (bits 0-4), bit 7
// clear for a voice end, bit 6 clear for a ramp end; E0h when none. Reading
// it clears what it reports.
uint8_t Gus::VoiceInterruptSource() {
  for (int n = 0; n < kVoices; ++n) {
    Voice& v = voices_[n];
    if (!v.wavePending && !v.rampPending) continue;
    uint8_t value = static_cast<uint8_t>(0x20 | n | (v.wavePending ? 0 : 0x80) | (v.rampPending ? 0 : 0x40));
    v.wavePending = v.rampPending = false;
    UpdateVoiceStatus();
    return value;
  }
  return 0xE0;
}

// ---------------------------------------------------------------- timers

void Gus::ArmTimer(int timer, Nanos from) {
  Nanos period = static_cast<Nanos>(256 - timerCount_[timer]) * kTimerUnit[timer];
  machine_.Clock().Arm(timerEvent_[timer], from + period);
}

void Gus::OnTimer1(void* owner, Nanos due) {
  auto* g = static_cast<Gus*>(owner);
  if (g->timerControl_ & kStatusTimer1) g->SetStatus(kStatusTimer1);
  g->ArmTimer(0, due);
}

void Gus::OnTimer2(void* owner, Nanos due) {
  auto* g = static_cast<Gus*>(owner);
  if (g->timerControl_ & kStatusTimer2) g->SetStatus(kStatusTimer2);
  g->ArmTimer(1, due);
}

void Gus::WriteTimerStart(uint8_t value) {
  if (value & 0x80) {  // clears the overflow flags, touches nothing else
    status_ = static_cast<uint8_t>(status_ & ~(kStatusTimer1 | kStatusTimer2));
    return;
  }
  for (int t = 0; t < 2; ++t) {
    uint8_t bit = static_cast<uint8_t>(1 << t);
    bool on = (value & bit) != 0;
    bool was = (timerStart_ & bit) != 0;
    if (on && !was && (resetRegister_ & 1)) {
      timerStart_ = static_cast<uint8_t>(timerStart_ | bit);
      ArmTimer(t, machine_.Now());
    } else if (!on && was) {
      timerStart_ = static_cast<uint8_t>(timerStart_ & ~bit);
      machine_.Clock().Disarm(timerEvent_[t]);
    }
  }
}

// ---------------------------------------------------------------- DMA

void Gus::StopDma() {
  if (dmaChannel_ >= 0) machine_.dma().Release(dmaChannel_);
  dmaChannel_ = -1;
}

void Gus::WriteDmaControl(uint8_t value) {
  StopDma();
  dmaControl_ = value;
  bool start = (value & 0x01) != 0;
  bool toCard = (value & 0x02) == 0;
  if (!start || !toCard) return;  // reading card memory back is not offered
  uint32_t a = (static_cast<uint32_t>(dmaAddress_) << 4) & kAddressMask;
  // On a 16-bit channel the register holds the address as the card's
  // 16-bit addressing sees it.
  if (value & 0x04) a = WordByte(a);
  dmaCardAddress_ = a;
  dmaBytes_ = 0;
  int channel = LatchedDmaChannel();
  if (channel < 0 || !(mixControl_ & 0x08)) return;  // no channel answers
  double rate = machine_.Config().dmaBytesPerSecond / (((value >> 3) & 3) + 1);
  dmaChannel_ = channel;
  machine_.dma().Request(channel, this, rate);
}

void Gus::DmaWrite(const uint8_t* data, uint32_t bytes) {
  CatchUp();
  bool invert = (dmaControl_ & 0x80) != 0;
  bool sixteen = (dmaControl_ & 0x40) != 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    uint8_t b = data[i];
    if (invert && (!sixteen || (dmaBytes_ & 1))) b ^= 0x80;
    dram_[dmaCardAddress_] = b;
    dmaCardAddress_ = (dmaCardAddress_ + 1) & kAddressMask;
    ++dmaBytes_;
  }
}

void Gus::DmaTerminalCount() {
  StopDma();
  dmaControl_ = static_cast<uint8_t>(dmaControl_ & ~0x01);
  if (dmaControl_ & 0x20) {
    dmaPending_ = true;
    SetStatus(kStatusDma);
  }
}

// ---------------------------------------------------------------- registers

uint16_t Gus::RegisterValue(uint8_t reg) const {
  uint8_t r = WriteNumber(reg);
  const Voice& v = voices_[voiceSelect_];
  switch (r) {
    case 0x00: return static_cast<uint16_t>(v.control | (v.wavePending ? 0x80 : 0));
    case 0x01: return v.frequency;
    case 0x02: return static_cast<uint16_t>(v.loopStart >> 16);
    case 0x03: return static_cast<uint16_t>(v.loopStart);
    case 0x04: return static_cast<uint16_t>(v.loopEnd >> 16);
    case 0x05: return static_cast<uint16_t>(v.loopEnd);
    case 0x06: return v.rampRate;
    case 0x07: return v.rampStart;
    case 0x08: return v.rampEnd;
    case 0x09: return static_cast<uint16_t>(v.volume << 4);
    case 0x0A: return static_cast<uint16_t>(v.position >> 16);
    case 0x0B: return static_cast<uint16_t>(v.position);
    case 0x0C: return v.pan;
    case 0x0D: return static_cast<uint16_t>(v.rampControl | (v.rampPending ? 0x80 : 0));
    case 0x0E: return static_cast<uint16_t>((activeVoices_ - 1) | 0xC0);
    case 0x41: return static_cast<uint16_t>((dmaControl_ & ~0x40) | (dmaPending_ ? 0x40 : 0));
    case 0x42: return dmaAddress_;
    case 0x43: return dramLow_;
    case 0x44: return dramHigh_;
    case 0x45: return timerControl_;
    case 0x46: return timerCount_[0];
    case 0x47: return timerCount_[1];
    case 0x49: return static_cast<uint16_t>(samplingControl_ & ~0x40);
    case 0x4C: return resetRegister_;
    default: return 0;
  }
}

uint8_t Gus::ReadRegisterByte(uint8_t reg, bool high) {
  uint8_t r = WriteNumber(reg);
  if (Is16BitRegister(r)) {
    uint16_t v = RegisterValue(reg);
    return static_cast<uint8_t>(high ? v >> 8 : v);
  }
  if (!high) return 0;
  switch (r) {
    case 0x0F: return VoiceInterruptSource();
    case 0x41: {
      auto v = static_cast<uint8_t>(RegisterValue(0x41));
      dmaPending_ = false;
      status_ = static_cast<uint8_t>(status_ & ~kStatusDma);
      return v;
    }
    default:
      return static_cast<uint8_t>(RegisterValue(reg));
  }
}

void Gus::WriteResetRegister(uint8_t value) {
  resetRegister_ = static_cast<uint8_t>(value & 0x07);
  if (!(value & 0x01)) ResetSynth();
}

void Gus::WriteRegister(uint8_t reg, uint16_t value) {
  Voice& v = voices_[voiceSelect_];
  auto byte = static_cast<uint8_t>(value);
  switch (reg) {
    case 0x00:
      v.control = static_cast<uint8_t>(byte & 0x7F);
      break;
    case 0x01: v.frequency = value; break;
    case 0x02: v.loopStart = (v.loopStart & 0xFFFF) | (static_cast<uint32_t>(value & 0x1FFF) << 16); break;
    case 0x03: v.loopStart = (v.loopStart & ~0xFFFFu) | value; break;
    case 0x04: v.loopEnd = (v.loopEnd & 0xFFFF) | (static_cast<uint32_t>(value & 0x1FFF) << 16); break;
    case 0x05: v.loopEnd = (v.loopEnd & ~0xFFFFu) | value; break;
    case 0x06: v.rampRate = byte; break;
    case 0x07: v.rampStart = byte; break;
    case 0x08: v.rampEnd = byte; break;
    case 0x09:
      v.volume = static_cast<uint16_t>(value >> 4);
      UpdateGain(v);
      break;
    case 0x0A: v.position = (v.position & 0xFFFF) | (static_cast<uint32_t>(value & 0x1FFF) << 16); break;
    case 0x0B: v.position = (v.position & ~0xFFFFu) | value; break;
    case 0x0C:
      v.pan = static_cast<uint8_t>(byte & 0x0F);
      UpdateGain(v);
      break;
    case 0x0D: {
      bool wasRunning = (v.rampControl & (kStopped | kStop)) == 0;
      v.rampControl = static_cast<uint8_t>(byte & 0x7F);
      bool running = (v.rampControl & (kStopped | kStop)) == 0;
      if (running && !wasRunning) v.rampCounter = kRampDivider[v.rampRate >> 6];
      break;
    }
    case 0x0E:
      activeVoices_ = std::clamp((byte & 0x3F) + 1, 14, kVoices);
      SetVoiceRateStep();
      break;
    case 0x41: WriteDmaControl(byte); break;
    case 0x42: dmaAddress_ = value; break;
    case 0x43: dramLow_ = value; break;
    case 0x44: dramHigh_ = static_cast<uint8_t>(byte & 0x0F); break;
    case 0x45:
      timerControl_ = byte;
      if (!(byte & kStatusTimer1)) status_ = static_cast<uint8_t>(status_ & ~kStatusTimer1);
      if (!(byte & kStatusTimer2)) status_ = static_cast<uint8_t>(status_ & ~kStatusTimer2);
      break;
    case 0x46: timerCount_[0] = byte; break;
    case 0x47: timerCount_[1] = byte; break;
    case 0x49: samplingControl_ = byte; break;
    case 0x4C: WriteResetRegister(byte); break;
    default: break;
  }
}

// ---------------------------------------------------------------- ports

uint8_t Gus::In8(uint16_t port) {
  CatchUp();
  switch (static_cast<uint16_t>(port - base_)) {
    case kMixControl: return mixControl_;
    case kIrqStatus: return status_;
    case kTimerControl: {  // overflow flags in the classic timer layout
      uint8_t v = 0;
      if (status_ & kStatusTimer1) v |= 0x40;
      if (status_ & kStatusTimer2) v |= 0x20;
      if (v) v |= 0x80;
      return v;
    }
    case kVoiceSelect: return voiceSelect_;
    case kRegisterSelect: return registerSelect_;
    case kDataLow: return ReadRegisterByte(registerSelect_, false);
    case kDataHigh: return ReadRegisterByte(registerSelect_, true);
    case kDramData: return dram_[((static_cast<uint32_t>(dramHigh_) << 16) | dramLow_) & kAddressMask];
    default: return 0xFF;
  }
}

void Gus::Out8(uint16_t port, uint8_t value) {
  CatchUp();
  switch (static_cast<uint16_t>(port - base_)) {
    case kMixControl: mixControl_ = value; break;
    case kTimerControl: timerSelect_ = value; break;
    case kTimerData:
      if (timerSelect_ == 4) WriteTimerStart(value);
      break;
    case kLatch:
      if (registerControl_ != 0) break;  // the other registers behind B+0Bh are not modelled
      if (mixControl_ & 0x40) irqLatch_ = value;
      else dmaLatch_ = value;
      break;
    case kRegisterControl: registerControl_ = value; break;
    case kVoiceSelect: voiceSelect_ = static_cast<uint8_t>(value & 0x1F); break;
    case kRegisterSelect: registerSelect_ = value; break;
    case kDataLow:
      if (Is16BitRegister(registerSelect_))
        WriteRegister(registerSelect_, static_cast<uint16_t>((RegisterValue(registerSelect_) & 0xFF00) | value));
      break;
    case kDataHigh:
      if (Is16BitRegister(registerSelect_))
        WriteRegister(registerSelect_, static_cast<uint16_t>((RegisterValue(registerSelect_) & 0x00FF) | (value << 8)));
      else
        WriteRegister(registerSelect_, value);
      break;
    case kDramData:
      dram_[((static_cast<uint32_t>(dramHigh_) << 16) | dramLow_) & kAddressMask] = value;
      break;
    default: break;
  }
}

void Gus::Out16(uint16_t port, uint16_t value) {
  if (port != base_ + kDataLow) {
    IoDevice::Out16(port, value);
    return;
  }
  CatchUp();
  if (Is16BitRegister(registerSelect_)) WriteRegister(registerSelect_, value);
  else WriteRegister(registerSelect_, static_cast<uint16_t>(value >> 8));
}

// ---------------------------------------------------------------- sound

void Gus::UpdateGain(Voice& v) {
  const Tables& t = GetTables();
  double a = t.volume[v.volume & 0xFFF];
  v.gainLeft = static_cast<int32_t>(std::lround(a * t.panLeft[v.pan & 15]));
  v.gainRight = static_cast<int32_t>(std::lround(a * t.panRight[v.pan & 15]));
}

void Gus::AdvancePosition(Voice& v) {
  const int64_t step = v.frequency >> 1;
  const int64_t start = v.loopStart, end = v.loopEnd;
  const bool loop = (v.control & kLoop) != 0;
  const bool bidi = (v.control & kBidirectional) != 0;
  int64_t p = v.position;
  bool reached = false;
  if (v.control & kDownward) {
    p -= step;
    if (p <= start) {
      reached = true;
      int64_t over = start - p;
      int64_t len = end - start;
      if (!loop) {
        p = start;
        v.control |= kStopped;
      } else if (len <= 0) {
        p = start;
      } else if (bidi) {
        over %= 2 * len;
        if (over <= len) {
          p = start + over;
          v.control &= static_cast<uint8_t>(~kDownward);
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
        v.control |= kStopped;
      } else if (len <= 0) {
        p = start;
      } else if (bidi) {
        over %= 2 * len;
        if (over <= len) {
          p = end - over;
          v.control |= kDownward;
        } else {
          p = start + (over - len);
        }
      } else {
        p = start + over % len;
      }
    }
  }
  v.position = static_cast<uint32_t>(p) & kPositionMask;
  if (reached && (v.control & kIrqEnable)) {
    v.wavePending = true;
    SetStatus(kStatusVoiceEnd);
  }
}

void Gus::StepRamp(Voice& v) {
  const int step = v.rampRate & 0x3F;
  const int low = v.rampStart << 4, high = v.rampEnd << 4;
  int vol = v.volume;
  bool down = (v.rampControl & kDownward) != 0;
  bool reached;
  if (down) {
    vol -= step;
    reached = vol <= low;
  } else {
    vol += step;
    reached = vol >= high;
  }
  if (reached) {
    if (v.rampControl & kIrqEnable) {
      v.rampPending = true;
      SetStatus(kStatusRamp);
    }
    if (!(v.rampControl & kLoop)) {
      vol = down ? low : high;
      v.rampControl |= kStopped;
    } else if (v.rampControl & kBidirectional) {
      vol = down ? low : high;
      v.rampControl ^= kDownward;
    } else {
      vol = down ? high : low;
    }
  }
  v.volume = static_cast<uint16_t>(std::clamp(vol, 0, 4095));
  UpdateGain(v);
}

template <bool kSixteen>
void Gus::MixVoice(Voice& v, uint32_t frames) {
  bool playing = (v.control & (kStopped | kStop)) == 0;
  bool ramping = (v.rampControl & (kStopped | kStop)) == 0;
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
      const uint32_t step = v.frequency >> 1;
      const uint32_t end = v.loopEnd, start = v.loopStart;
      uint32_t pos = v.position;
      uint32_t k = 0;
      const bool down = (v.control & kDownward) != 0;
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
          if ((v.control & (kStopped | kStop)) || ((v.control & kDownward) != 0) != down) {
            ++k;
            break;
          }
        }
      }
      v.position = pos;
      playing = (v.control & (kStopped | kStop)) == 0;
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
        v.rampCounter = kRampDivider[v.rampRate >> 6];
        StepRamp(v);
        ramping = (v.rampControl & (kStopped | kStop)) == 0;
      }
    }
    if (!playing && !ramping) return;
  }
}

void Gus::MixVoices(uint32_t frames) {
  for (int n = 0; n < activeVoices_; ++n) {
    Voice& v = voices_[n];
    if (v.control & kSixteen) MixVoice<true>(v, frames);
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
    if (resetRegister_ & 0x01) MixVoices(m);
  }
  heldLeft_ = mixLeft_[m];
  heldRight_ = mixRight_[m];

  const bool silent = !(resetRegister_ & 0x02) || (mixControl_ & 0x02);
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

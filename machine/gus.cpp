// The card's side that the program sees: its ports, the register file, the
// latches, the two timers, the interrupt status and the DMA side. The voices'
// sound is in gus_synth.cpp.
#include "machine/gus.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "machine/gus_registers.h"
#include "machine/machine.h"

namespace vpc {

using namespace gf1;

namespace {

constexpr Nanos kTimerUnit[2] = {80'000, 320'000};

}  // namespace

Gus::Gus(Machine& machine, uint16_t base, CardModel model)
    : machine_(machine),
      base_(base),
      model_(model),
      dramMask_((model == CardModel::Later ? kLaterDramSize : kDramSize) - 1),
      dram_(static_cast<size_t>(dramMask_) + 1) {
  PrepareSynthesis();
  timerEvent_[0].callback = &Gus::OnTimer1;
  timerEvent_[1].callback = &Gus::OnTimer2;
  renderEvent_.callback = &Gus::OnRender;
  timerEvent_[0].owner = timerEvent_[1].owner = renderEvent_.owner = this;
  machine_.MapPorts(base_, kLowPortCount, this);
  machine_.MapPorts(static_cast<uint16_t>(base_ + kHighPortFirst), kHighPortCount, this);
  std::memset(mixLeft_, 0, sizeof mixLeft_);
  std::memset(mixRight_, 0, sizeof mixRight_);
  lowPass_ = machine_.Config().lowPass;
  vectorMixing_ = machine_.Config().vectorMixing;
  renderInterval_ = std::clamp(machine_.Config().renderInterval, kShortestRenderInterval, kLongestRenderInterval);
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
  mixControl_ = kMixPowerOn;
  registerControl_ = 0;
  irqLatch_ = dmaLatch_ = 0;
  timerSelect_ = 0;
  voiceSelect_ = registerSelect_ = 0;
  dramLow_ = 0;
  dramHigh_ = 0;
  dmaUpper_ = 0;
  dmaAddress_ = 0;
  timerCount_[0] = timerCount_[1] = 0;
  activeVoices_ = kMinActiveVoices;
  SetVoiceRateStep();
  resetRegister_ = 0;
  for (Voice& v : voices_) v.synced = 0;
  ResetSynth();
  voicePhase_ = 0;
  voiceFrames_ = 0;
  heldLeft_ = heldRight_ = 0;
  stageRestart_ = true;
  std::memset(mixLeft_, 0, sizeof mixLeft_);
  std::memset(mixRight_, 0, sizeof mixRight_);
  mixFilled_ = 0;
  frameClock_ = FrameClock{};
  renderedFrames_ = FramesAt(machine_.Now());
  machine_.Clock().Arm(renderEvent_, machine_.Now() + renderInterval_);
}

// Holds the synthesiser in reset: voices stopped and silent, timers stopped,
// nothing pending. The voices keep how far they have come.
void Gus::ResetSynth() {
  for (Voice& v : voices_) {
    const uint64_t synced = v.synced;
    v = Voice{};
    v.synced = synced;
    UpdateGain(v);
  }
  eagerVoices_ = 0;
  wavePendingVoices_ = rampPendingVoices_ = 0;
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

void Gus::SetAudioSink(AudioSink sink) { Listen(std::move(sink), nullptr); }

void Gus::SetConverterSink(ConverterSink sink) { Listen(nullptr, std::move(sink)); }

void Gus::Listen(AudioSink sink, ConverterSink converter) {
  CatchUpAll();
  const bool wasListening = Listening();
  sink_ = std::move(sink);
  converterSink_ = std::move(converter);
  if (Listening() && !wasListening) {
    // Every voice stands at the present; the output stage starts from rest.
    heldLeft_ = heldRight_ = 0;
    stageRestart_ = true;
  }
}

void Gus::SetLowPass(bool on) {
  CatchUpAll();
  lowPass_ = on;
}

void Gus::SetOutputLevel(double gain, bool softLimit) {
  CatchUpAll();
  if (!(gain >= 0)) gain = 0;
  if (gain > 64) gain = 64;
  outputGain_ = static_cast<int64_t>(std::llround(gain * 65536.0));
  outputScale_ = static_cast<float>(static_cast<double>(outputGain_) / (65536.0 * 256.0));
  softLimit_ = softLimit;
}

void Gus::FlushAudio() { CatchUpAll(); }

int Gus::LatchedIrqLine() const { return kIrqLineOfLatch[irqLatch_ & kLatchCodeMask]; }
int Gus::LatchedDmaChannel() const { return kDmaChannelOfLatch[dmaLatch_ & kLatchCodeMask]; }

// ---------------------------------------------------------------- interrupts

void Gus::SetStatus(uint8_t bit) {
  bool was = (status_ & bit) != 0;
  status_ = static_cast<uint8_t>(status_ | bit);
  if (was) return;
  int line = LatchedIrqLine();
  if ((mixControl_ & kMixLatchesOn) && (resetRegister_ & kResetIrqsOn) && line >= 0) machine_.pic().Raise(line);
}

void Gus::UpdateVoiceStatus() {
  const bool wave = wavePendingVoices_ != 0, ramp = rampPendingVoices_ != 0;
  if (!wave) status_ = static_cast<uint8_t>(status_ & ~kStatusVoiceEnd);
  if (!ramp) status_ = static_cast<uint8_t>(status_ & ~kStatusRamp);
  if (wave) SetStatus(kStatusVoiceEnd);
  if (ramp) SetStatus(kStatusRamp);
}

void Gus::MarkPending(Voice& v, bool wave) {
  const uint32_t bit = 1u << (&v - voices_);
  if (wave) {
    v.wavePending = true;
    wavePendingVoices_ |= bit;
    SetStatus(kStatusVoiceEnd);
  } else {
    v.rampPending = true;
    rampPendingVoices_ |= bit;
    SetStatus(kStatusRamp);
  }
}

// Register 8Fh: the lowest voice with an interrupt pending, what it is
// pending for; kIrqSourceNone when none. Reading it clears what it reports.
uint8_t Gus::VoiceInterruptSource() {
  const uint32_t pending = wavePendingVoices_ | rampPendingVoices_;
  if (pending == 0) return kIrqSourceNone;
  const int n = std::countr_zero(pending);
  Voice& v = voices_[n];
  uint8_t value = static_cast<uint8_t>(kIrqSourceAlways | n | (v.wavePending ? 0 : kIrqSourceNoWave) |
                                       (v.rampPending ? 0 : kIrqSourceNoRamp));
  v.wavePending = v.rampPending = false;
  wavePendingVoices_ &= ~(1u << n);
  rampPendingVoices_ &= ~(1u << n);
  UpdateVoiceStatus();
  return value;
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
  if (value & kTimerClearFlags) {  // clears the overflow flags, touches nothing else
    status_ = static_cast<uint8_t>(status_ & ~(kStatusTimer1 | kStatusTimer2));
    return;
  }
  for (int t = 0; t < 2; ++t) {
    uint8_t bit = t == 0 ? kTimerStart1 : kTimerStart2;
    bool on = (value & bit) != 0;
    bool was = (timerStart_ & bit) != 0;
    if (on && !was && (resetRegister_ & kResetRun)) {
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
  bool start = (value & kDmaStart) != 0;
  bool toCard = (value & kDmaFromCard) == 0;
  if (!start || !toCard) return;  // reading card memory back is not offered
  uint32_t a = (static_cast<uint32_t>(dmaAddress_) << kDmaAddressShift) & (kDramSize - 1);
  // On the first card a 16-bit channel's register holds the address as its
  // 16-bit addressing sees it; the later card takes byte addresses, with
  // their top bits in a register of their own.
  if (model_ == CardModel::Later)
    a |= (static_cast<uint32_t>(dmaUpper_ & kDmaUpperHighBits) << kDmaUpperHighShift) | (dmaUpper_ & kDmaUpperLowBits);
  else if (value & kDmaWordChannel) a = WordByteAddress(a);
  a &= dramMask_;
  dmaCardAddress_ = a;
  dmaBytes_ = 0;
  int channel = LatchedDmaChannel();
  if (channel < 0 || !(mixControl_ & kMixLatchesOn)) return;  // no channel answers
  double rate = machine_.Config().dmaBytesPerSecond / (((value >> kDmaRateShift) & kDmaRateMask) + 1);
  dmaChannel_ = channel;
  machine_.dma().Request(channel, this, rate);
}

void Gus::DmaWrite(const uint8_t* data, uint32_t bytes) {
  CatchUp();
  if (Listening()) SyncAllVoicesNow();  // what they read until now is heard as it was
  const bool invert = (dmaControl_ & kDmaInvert) != 0;
  const bool sixteen = (dmaControl_ & kDmaSixteenData) != 0;
  // In runs up to the end of card memory, where the address wraps.
  while (bytes > 0) {
    const uint32_t run = std::min<uint32_t>(bytes, dramMask_ + 1 - dmaCardAddress_);
    uint8_t* to = dram_.data() + dmaCardAddress_;
    std::memcpy(to, data, run);
    if (invert) {
      // The sample's top bit: of every byte, or of each word's high byte (the
      // odd bytes of the transfer), eight bytes at a time.
      const uint32_t first = dmaBytes_ & 1;
      const uint64_t mask = !sixteen ? 0x8080808080808080ull : first ? 0x0080008000800080ull : 0x8000800080008000ull;
      uint32_t i = 0;
      for (; i + 8 <= run; i += 8) {
        uint64_t w;
        std::memcpy(&w, to + i, sizeof w);
        w ^= mask;
        std::memcpy(to + i, &w, sizeof w);
      }
      for (; i < run; ++i) {
        if (!sixteen || ((i + first) & 1)) to[i] = static_cast<uint8_t>(to[i] ^ 0x80);
      }
    }
    dmaCardAddress_ = (dmaCardAddress_ + run) & dramMask_;
    dmaBytes_ += run;
    data += run;
    bytes -= run;
  }
}

void Gus::DmaTerminalCount() {
  StopDma();
  dmaControl_ = static_cast<uint8_t>(dmaControl_ & ~kDmaStart);
  if (dmaControl_ & kDmaIrqEnable) {
    dmaPending_ = true;
    SetStatus(kStatusDma);
  }
}

// ---------------------------------------------------------------- registers

uint16_t Gus::RegisterValue(uint8_t reg) const {
  uint8_t r = WriteNumberOf(reg);
  const Voice& v = voices_[voiceSelect_];
  switch (r) {
    case kRegVoiceControl: return static_cast<uint16_t>(v.control | (v.wavePending ? kCtlIrqPending : 0));
    case kRegFrequency: return v.writtenFrequency;
    case kRegFineFrequency: return v.fine;
    case kRegLoopStartHigh: return static_cast<uint16_t>(v.loopStart >> 16);
    case kRegLoopStartLow: return static_cast<uint16_t>(v.loopStart);
    case kRegLoopEndHigh: return static_cast<uint16_t>(v.loopEnd >> 16);
    case kRegLoopEndLow: return static_cast<uint16_t>(v.loopEnd);
    case kRegRampRate: return v.rampRate;
    case kRegRampStart: return v.rampStart;
    case kRegRampEnd: return v.rampEnd;
    case kRegVolume: return static_cast<uint16_t>(v.volume << kVolumeShift);
    case kRegPositionHigh: return static_cast<uint16_t>(v.position >> 16);
    case kRegPositionLow: return static_cast<uint16_t>(v.position);
    case kRegPan: return v.pan;
    case kRegRampControl: return static_cast<uint16_t>(v.rampControl | (v.rampPending ? kCtlIrqPending : 0));
    case kRegUpperAddress: return v.upper;
    case kRegActiveVoices: return static_cast<uint16_t>((activeVoices_ - 1) | kActiveVoicesReadBits);
    case kRegDmaControl:
      return static_cast<uint16_t>((dmaControl_ & ~kDmaReadPending) | (dmaPending_ ? kDmaReadPending : 0));
    case kRegDmaAddress: return dmaAddress_;
    case kRegDramLow: return dramLow_;
    case kRegDramHigh: return dramHigh_;
    case kRegDmaUpperAddress: return dmaUpper_;
    case kRegTimerControl: return timerControl_;
    case kRegTimer1Count: return timerCount_[0];
    case kRegTimer2Count: return timerCount_[1];
    case kRegSamplingControl: return static_cast<uint16_t>(samplingControl_ & kSamplingReadMask);
    case kRegReset: return resetRegister_;
    default: return 0;
  }
}

uint8_t Gus::ReadRegisterByte(uint8_t reg, bool high) {
  uint8_t r = WriteNumberOf(reg);
  if (r <= kRegRampControl || r == kRegUpperAddress || r == kRegFineFrequency) SyncVoiceNow(voiceSelect_);
  if (IsWordRegister(r)) {
    uint16_t v = RegisterValue(reg);
    return static_cast<uint8_t>(high ? v >> 8 : v);
  }
  if (!high) return 0;
  switch (r) {
    case kRegVoiceIrqSource: return VoiceInterruptSource();
    case kRegDmaControl: {
      auto v = static_cast<uint8_t>(RegisterValue(kRegDmaControl));
      dmaPending_ = false;
      status_ = static_cast<uint8_t>(status_ & ~kStatusDma);
      return v;
    }
    default: return static_cast<uint8_t>(RegisterValue(reg));
  }
}

void Gus::WriteResetRegister(uint8_t value) {
  resetRegister_ = static_cast<uint8_t>(value & kResetMask);
  if (!(value & kResetRun)) ResetSynth();
}

// Brings what a register write changes up to the present first: the voice
// for its own registers; every voice and the output for the active count and
// the reset register.
void Gus::BeforeWrite(uint8_t reg) {
  if (reg <= kRegRampControl || reg == kRegUpperAddress || reg == kRegFineFrequency) SyncVoiceNow(voiceSelect_);
  else if (reg == kRegActiveVoices || reg == kRegReset) CatchUpAll();
}

// A write to a voice register that leaves the voice as it is: a register
// the synthesis never moves already holds the value, or the volume or a
// control byte of a ramp or voice that stands still (and so cannot have
// changed since the voice was last brought up to date). Such a write needs
// no catching up: players write the same values tick after tick.
bool Gus::WriteChangesNothing(uint8_t reg, uint16_t value) const {
  const Voice& v = voices_[voiceSelect_];
  const auto byte = static_cast<uint8_t>(value);
  const uint32_t high = static_cast<uint32_t>(value & kAddressHighMask) << 16;
  switch (reg) {
    case kRegVoiceControl: return (v.control & kCtlHalted) && v.control == (byte & kCtlWritable);
    case kRegFrequency: return v.writtenFrequency == value;
    case kRegFineFrequency: return model_ != CardModel::Later || v.fine == byte;
    case kRegLoopStartHigh: return v.loopStart == ((v.loopStart & 0xFFFF) | high);
    case kRegLoopStartLow: return v.loopStart == ((v.loopStart & ~0xFFFFu) | value);
    case kRegLoopEndHigh: return v.loopEnd == ((v.loopEnd & 0xFFFF) | high);
    case kRegLoopEndLow: return v.loopEnd == ((v.loopEnd & ~0xFFFFu) | value);
    case kRegRampRate: return v.rampRate == byte;
    case kRegRampStart: return v.rampStart == byte;
    case kRegRampEnd: return v.rampEnd == byte;
    case kRegVolume: return (v.rampControl & kCtlHalted) && v.volume == (value >> kVolumeShift);
    case kRegPan: return v.pan == (byte & kPanMask);
    case kRegRampControl: return (v.rampControl & kCtlHalted) && v.rampControl == (byte & kCtlWritable);
    case kRegUpperAddress: return model_ != CardModel::Later || v.upper == (byte & kUpperAddressMask);
    default: return false;
  }
}

void Gus::WriteRegister(uint8_t reg, uint16_t value) {
  Voice& v = voices_[voiceSelect_];
  auto byte = static_cast<uint8_t>(value);
  switch (reg) {
    case kRegVoiceControl:
      v.control = static_cast<uint8_t>(byte & kCtlWritable);
      UpdateEagerVoices();
      break;
    case kRegFrequency:
      v.writtenFrequency = value;
      v.frequency = v.fine != 0 ? SpanFrequency(v, v.synced / kFineSpan) : value;
      break;
    case kRegFineFrequency:
      if (model_ == CardModel::Later) {
        v.fine = byte;
        v.frequency = v.fine != 0 ? SpanFrequency(v, v.synced / kFineSpan) : v.writtenFrequency;
      }
      break;
    case kRegLoopStartHigh:
      v.loopStart = (v.loopStart & 0xFFFF) | (static_cast<uint32_t>(value & kAddressHighMask) << 16);
      break;
    case kRegLoopStartLow: v.loopStart = (v.loopStart & ~0xFFFFu) | value; break;
    case kRegLoopEndHigh:
      v.loopEnd = (v.loopEnd & 0xFFFF) | (static_cast<uint32_t>(value & kAddressHighMask) << 16);
      break;
    case kRegLoopEndLow: v.loopEnd = (v.loopEnd & ~0xFFFFu) | value; break;
    case kRegRampRate: v.rampRate = byte; break;
    case kRegRampStart: v.rampStart = byte; break;
    case kRegRampEnd: v.rampEnd = byte; break;
    case kRegVolume:
      v.volume = static_cast<uint16_t>(value >> kVolumeShift);
      UpdateGain(v);
      break;
    case kRegPositionHigh:
      v.position = (v.position & 0xFFFF) | (static_cast<uint32_t>(value & kAddressHighMask) << 16);
      break;
    case kRegPositionLow: v.position = (v.position & ~0xFFFFu) | value; break;
    case kRegPan:
      v.pan = static_cast<uint8_t>(byte & kPanMask);
      UpdateGain(v);
      break;
    case kRegRampControl: {
      bool wasRunning = (v.rampControl & kCtlHalted) == 0;
      v.rampControl = static_cast<uint8_t>(byte & kCtlWritable);
      bool running = (v.rampControl & kCtlHalted) == 0;
      if (running && !wasRunning) v.rampCounter = RampInterval(v.rampRate);
      UpdateEagerVoices();
      break;
    }
    case kRegUpperAddress:
      if (model_ == CardModel::Later) v.upper = static_cast<uint8_t>(byte & kUpperAddressMask);
      break;
    case kRegActiveVoices:
      activeVoices_ = std::clamp((byte & kActiveVoicesMask) + 1, kMinActiveVoices, kVoices);
      SetVoiceRateStep();
      UpdateEagerVoices();
      break;
    case kRegDmaControl: WriteDmaControl(byte); break;
    case kRegDmaAddress: dmaAddress_ = value; break;
    case kRegDramLow: dramLow_ = value; break;
    case kRegDramHigh:
      dramHigh_ = static_cast<uint8_t>(byte & (model_ == CardModel::Later ? kDramHighMaskLater : kDramHighMask));
      break;
    case kRegDmaUpperAddress:
      if (model_ == CardModel::Later) dmaUpper_ = byte;
      break;
    case kRegTimerControl:
      timerControl_ = byte;
      if (!(byte & kStatusTimer1)) status_ = static_cast<uint8_t>(status_ & ~kStatusTimer1);
      if (!(byte & kStatusTimer2)) status_ = static_cast<uint8_t>(status_ & ~kStatusTimer2);
      break;
    case kRegTimer1Count: timerCount_[0] = byte; break;
    case kRegTimer2Count: timerCount_[1] = byte; break;
    case kRegSamplingControl: samplingControl_ = byte; break;
    case kRegReset: WriteResetRegister(byte); break;
    default: break;
  }
}

// ---------------------------------------------------------------- ports

uint32_t Gus::DramAddress() const { return ((static_cast<uint32_t>(dramHigh_) << 16) | dramLow_) & dramMask_; }

uint8_t Gus::In8(uint16_t port) {
  CatchUp();
  switch (static_cast<uint16_t>(port - base_)) {
    case kPortMixControl: return mixControl_;
    case kPortIrqStatus: return status_;
    case kPortTimerControl: {  // overflow flags in the classic timer layout
      uint8_t v = 0;
      if (status_ & kStatusTimer1) v |= kTimerReadTimer1;
      if (status_ & kStatusTimer2) v |= kTimerReadTimer2;
      if (v) v |= kTimerReadAny;
      return v;
    }
    case kPortVoiceSelect: return voiceSelect_;
    case kPortRegisterSelect: return registerSelect_;
    case kPortDataLow: return ReadRegisterByte(registerSelect_, false);
    case kPortDataHigh: return ReadRegisterByte(registerSelect_, true);
    case kPortDramData: return dram_[DramAddress()];
    default: return 0xFF;
  }
}

void Gus::Out8(uint16_t port, uint8_t value) {
  CatchUp();
  switch (static_cast<uint16_t>(port - base_)) {
    case kPortMixControl:
      if (Listening()) CatchUpAll();  // the line output's switch
      mixControl_ = value;
      break;
    case kPortTimerControl: timerSelect_ = value; break;
    case kPortTimerData:
      if (timerSelect_ == kTimerSelectStart) WriteTimerStart(value);
      break;
    case kPortLatch:
      if (registerControl_ != 0) break;  // the other registers behind B+0Bh are not modelled
      if (mixControl_ & kMixSelectIrqLatch) irqLatch_ = value;
      else dmaLatch_ = value;
      break;
    case kPortRegisterControl: registerControl_ = value; break;
    case kPortVoiceSelect: voiceSelect_ = static_cast<uint8_t>(value & (kVoices - 1)); break;
    case kPortRegisterSelect: registerSelect_ = value; break;
    case kPortDataLow:
      if (IsWordRegister(registerSelect_)) {
        if (WriteChangesNothing(registerSelect_,
                                static_cast<uint16_t>((RegisterValue(registerSelect_) & 0xFF00) | value)))
          break;
        BeforeWrite(registerSelect_);
        WriteRegister(registerSelect_, static_cast<uint16_t>((RegisterValue(registerSelect_) & 0xFF00) | value));
      }
      break;
    case kPortDataHigh:
      if (WriteChangesNothing(registerSelect_,
                              IsWordRegister(registerSelect_)
                                  ? static_cast<uint16_t>((RegisterValue(registerSelect_) & 0x00FF) | (value << 8))
                                  : value))
        break;
      BeforeWrite(registerSelect_);
      if (IsWordRegister(registerSelect_))
        WriteRegister(registerSelect_, static_cast<uint16_t>((RegisterValue(registerSelect_) & 0x00FF) | (value << 8)));
      else WriteRegister(registerSelect_, value);
      break;
    case kPortDramData:
      if (Listening()) SyncAllVoicesNow();
      dram_[DramAddress()] = value;
      break;
    default: break;
  }
}

void Gus::Out16(uint16_t port, uint16_t value) {
  if (port != base_ + kPortDataLow) {
    IoDevice::Out16(port, value);
    return;
  }
  CatchUp();
  if (WriteChangesNothing(registerSelect_, IsWordRegister(registerSelect_) ? value : static_cast<uint16_t>(value >> 8)))
    return;
  BeforeWrite(registerSelect_);
  if (IsWordRegister(registerSelect_)) WriteRegister(registerSelect_, value);
  else WriteRegister(registerSelect_, static_cast<uint16_t>(value >> 8));
}

}  // namespace vpc

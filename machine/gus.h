// The sound card: GF1 synthesiser with 32 voices and 1 MiB of DRAM, or the
// later card of the family (16 MiB, linear 16-bit addressing, 44 100 Hz at
// any voice count). Its ports, registers, timers and DMA side are in gus.cpp,
// its synthesis in gus_synth.cpp; the register names in gus_registers.h.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "machine/dma.h"
#include "machine/gus_registers.h"
#include "machine/io.h"
#include "machine/scheduler.h"
#include "machine/zeroed.h"

namespace vpc {

class Machine;

// Which card of the family is fitted. The first: 1 MiB in four banks, 16-bit
// data addressed by words within a bank, the voices computed at a rate that
// falls from 14 active voices on. The later one answers the same ports and
// registers, and besides: 16 MiB, an upper address register for each voice
// and for DMA, 16-bit data addressed by words across the whole memory, and
// every voice computed at the output rate whatever their count.
enum class CardModel : uint8_t { First, Later };

class Gus : public IoDevice, public DmaClient {
 public:
  Gus(Machine& machine, uint16_t base, CardModel model = CardModel::First);
  ~Gus() override;
  Gus(const Gus&) = delete;
  Gus& operator=(const Gus&) = delete;

  // Power-on state: synthesiser held in reset (register 4Ch = 0), mix
  // control 0Bh, no line or channel latched, card memory cleared only at
  // construction.
  void Reset();
  uint16_t Base() const { return base_; }

  // Output: interleaved stereo 16-bit frames at 44 100 Hz, delivered in
  // blocks as virtual time passes.
  //
  // The card synthesises on demand. Each voice is brought up to the present
  // only when something depends on it: a write to one of its registers, a
  // read of its registers, the output while a sink listens, or, for a voice
  // whose interrupt is enabled, every access to the card (so that its
  // interrupt comes when it always did). Without a sink nobody hears the
  // card: the voices then move (positions, loops, ramps, interrupts) without
  // being mixed. A sink attached after such a stretch hears the card from
  // then on, its output stage starting from rest.
  static constexpr int kOutputRate = 44100;
  static constexpr uint32_t kDramSize = 1u << 20;        // the first card's memory
  static constexpr uint32_t kLaterDramSize = 1u << 24;  // the later card's
  static constexpr int kVoices = 32;
  // Audio is rendered at least this often from a scheduled event (the
  // machine's renderInterval; by default kRenderInterval). The card renders
  // at most kChunkFrames at a time, so that longer waits bring nothing more.
  static constexpr Nanos kRenderInterval = 5'000'000;
  static constexpr uint32_t kChunkFrames = 1024;
  static constexpr Nanos kLongestRenderInterval = Nanos{kChunkFrames} * 1'000'000'000 / kOutputRate;
  static constexpr Nanos kShortestRenderInterval = 100'000;

  using AudioSink = std::function<void(const int16_t* stereo, size_t frames)>;
  void SetAudioSink(AudioSink sink);
  void SetLowPass(bool on);
  // The line output's level: the voices' sum scaled by `gain` (1.0: as the
  // card gives it) before the converter takes it, and with `softLimit` what
  // lies beyond kSoftKnee bent towards full scale rather than clipped, so
  // that no frame reaches it. At power-on 1.0 and a hard clip.
  void SetOutputLevel(double gain, bool softLimit);
  static constexpr int32_t kSoftKnee = 24576;

  // The analogue output stage (the low-pass) on its own, for a listener
  // that runs it elsewhere, on a thread of its own say. A sink given with
  // SetConverterSink gets the converter's frames, clipped, before the stage,
  // with a note of what the stage does to them; OutputStage::Run then gives
  // exactly the frames an AudioSink would have had.
  struct StageNote {
    bool restart = false;  // the stage starts from rest with these frames
    bool lowPass = true;   // the low-pass is on for them
  };
  class OutputStage {
   public:
    // `in` and `out` may be the same.
    void Run(const int16_t* in, int16_t* out, size_t frames, StageNote note);

   private:
    float left_ = 0, right_ = 0;
  };
  using ConverterSink = std::function<void(const int16_t* stereo, size_t frames, StageNote note)>;
  void SetConverterSink(ConverterSink sink);
  void FlushAudio();  // renders everything up to the current time, every voice brought up to date

  // Card memory, for tests and tools.
  ZeroedBytes& Dram() { return dram_; }

  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;
  void Out16(uint16_t port, uint16_t value) override;

  void DmaWrite(const uint8_t* data, uint32_t bytes) override;
  void DmaTerminalCount() override;

  // ---- state for tests, tools and benchmarks
  int ActiveVoices() const { return activeVoices_; }
  CardModel Model() const { return model_; }
  // Rate at which the first card computes its voices (44 100 Hz with 14
  // voices); the later card's is always kOutputRate.
  static double VoiceRate(int activeVoices);
  uint8_t Status() const { return status_; }
  int LatchedIrqLine() const;     // -1 when none
  int LatchedDmaChannel() const;  // -1 when none
  uint64_t FramesRendered() const { return renderedFrames_; }
  // The output frame playing at `time` (frames count from power-on).
  static uint64_t OutputFrameAt(Nanos time) { return FramesAt(time); }
  // Renders `frames` output frames straight away, without regard to the
  // clock (benchmarks); the frames go to the sink.
  void RenderForBenchmark(size_t frames);

  struct Voice {
    uint8_t control = gf1::kCtlHalted;      // 00h
    uint16_t frequency = 0;                 // 01h
    uint32_t loopStart = 0;                 // 02h/03h: address << 9 | fraction
    uint32_t loopEnd = 0;                   // 04h/05h
    uint32_t position = 0;                  // 0Ah/0Bh
    uint8_t rampRate = 0;                   // 06h
    uint8_t rampStart = 0;                  // 07h
    uint8_t rampEnd = 0;                    // 08h
    uint16_t volume = 0;                    // 09h, 12 bits
    uint8_t pan = gf1::kPanCentre;          // 0Ch
    uint8_t rampControl = gf1::kCtlHalted;  // 0Dh
    uint8_t upper = 0;                      // 10h, the later card's
    uint8_t fine = 0;                       // 11h, the later card's
    uint16_t writtenFrequency = 0;          // 01h as written; `frequency` is the step of the present span
    bool wavePending = false;
    bool rampPending = false;
    uint16_t rampCounter = 0;  // output samples until the next ramp step
    int32_t gainLeft = 0;      // volume x pan, 1.0 = 65536
    int32_t gainRight = 0;
    uint64_t synced = 0;  // voice frames this voice has been moved through
  };
  // A voice brought up to the present.
  const Voice& VoiceState(int v);

 private:
  static void OnTimer1(void* owner, Nanos due);
  static void OnTimer2(void* owner, Nanos due);
  static void OnRender(void* owner, Nanos due);
  void Listen(AudioSink sink, ConverterSink converter);  // one of them, or neither

  // ---- synthesis (gus_synth.cpp)
  static void PrepareSynthesis();  // the volume and pan tables
  static uint64_t FramesAt(Nanos time);
  uint64_t FramesNow();                               // FramesAt(now), without a division as a rule
  uint64_t VoiceFrameAt(uint64_t outputFrame) const;  // voice frames computed before that output frame
  bool Listening() const { return static_cast<bool>(sink_) || static_cast<bool>(converterSink_); }
  void CatchUp() {  // the voices with an interrupt enabled, up to now
    if (eagerVoices_ != 0) CatchUpEager();
  }
  void CatchUpEager();
  void SyncVoiceNow(int n);  // one voice up to now
  void SyncAllVoicesNow();   // every voice up to now (mixed only while listening)
  void CatchUpAll();         // every voice and, while listening, the output up to now
  void SyncVoice(int n, uint64_t voiceFrame);
  void SyncVoiceStretch(int n, uint64_t voiceFrame);  // one stretch of unchanged frequency
  static uint16_t SpanFrequency(const Voice& v, uint64_t span);  // with the fine frequency's step
  void RenderTo(uint64_t frame);  // the output up to an output frame
  void RenderChunk(uint32_t frames);
  template <bool kUnit>
  void ConvertChunk(uint32_t frames, bool silent);
  template <bool kUnit>
  void ConvertChunkScaled(uint32_t frames);
  void UpdateEagerVoices();
  bool WriteChangesNothing(uint8_t reg, uint16_t value) const;
  // kData: 8-bit data, 16-bit data by words within a bank, or 16-bit data
  // by words across the memory (the later card).
  // `first`: the voice frame that goes into left[0] and right[0].
  template <int kData>
  void MixVoice(Voice& v, int32_t* left, int32_t* right, uint32_t frames, uint64_t first);
  static uint32_t RampingFrames(const Voice& v, uint32_t limit);
  template <int kData>
  void MixRamping(Voice& v, int32_t* left, int32_t* right, uint32_t frames);
  const uint8_t* VoiceMemory(const Voice& v) const;  // where the voice's addresses count from
  void MoveVoice(Voice& v, uint64_t frames);  // positions and ramps, without mixing
  void MovePosition(Voice& v, uint64_t frames);
  void MoveRamp(Voice& v, uint64_t frames);
  void AdvancePosition(Voice& v);
  void StepRamp(Voice& v);
  void UpdateGain(Voice& v);
  void SetVoiceRateStep();

  // ---- ports, registers, timers, DMA (gus.cpp)
  uint32_t DramAddress() const;               // registers 43h/44h
  uint16_t RegisterValue(uint8_t reg) const;  // raw value, no side effects
  void BeforeWrite(uint8_t reg);
  void WriteRegister(uint8_t reg, uint16_t value);
  uint8_t ReadRegisterByte(uint8_t reg, bool high);  // with read side effects
  void WriteResetRegister(uint8_t value);
  void ResetSynth();
  void WriteTimerStart(uint8_t value);
  void ArmTimer(int timer, Nanos from);
  void WriteDmaControl(uint8_t value);
  void StopDma();

  void SetStatus(uint8_t bit);
  void UpdateVoiceStatus();
  void MarkPending(Voice& v, bool wave);  // a voice end (wave) or a ramp end pending
  uint8_t VoiceInterruptSource();

  Machine& machine_;
  uint16_t base_;
  CardModel model_;
  uint32_t dramMask_;
  ZeroedBytes dram_;  // untouched pages cost nothing: most songs fill little of it

  // Ports
  uint8_t mixControl_ = 0;
  uint8_t registerControl_ = 0;  // B+0Fh
  uint8_t irqLatch_ = 0;
  uint8_t dmaLatch_ = 0;
  uint8_t timerSelect_ = 0;  // B+8
  uint8_t voiceSelect_ = 0;
  uint8_t registerSelect_ = 0;
  uint8_t status_ = 0;  // B+6

  // Global registers
  uint8_t resetRegister_ = 0;
  int activeVoices_ = 14;
  uint8_t dmaControl_ = 0;
  uint16_t dmaAddress_ = 0;         // 42h
  uint16_t dramLow_ = 0;            // 43h
  uint8_t dramHigh_ = 0;            // 44h
  uint8_t dmaUpper_ = 0;            // 50h, the later card's
  uint8_t timerControl_ = 0;        // 45h
  uint8_t timerCount_[2] = {0, 0};  // 46h, 47h
  uint8_t timerStart_ = 0;          // B+9 bits 0-1
  uint8_t samplingControl_ = 0;     // 49h
  bool dmaPending_ = false;
  int dmaChannel_ = -1;  // the channel requested, while a transfer runs
  uint32_t dmaCardAddress_ = 0;
  uint32_t dmaBytes_ = 0;  // bytes of the current transfer so far

  Voice voices_[kVoices];

  Event timerEvent_[2];
  Event renderEvent_;

  // Output
  AudioSink sink_;
  ConverterSink converterSink_;
  bool lowPass_ = true;
  bool vectorMixing_ = true;
  Nanos renderInterval_ = kRenderInterval;
  int64_t outputGain_ = int64_t{1} << 16;  // 1.0 = 65536
  float outputScale_ = 1.0f / 256;           // the gain over the sum's 256 (single precision)
  bool softLimit_ = false;
  bool stageRestart_ = true;  // the output stage starts from rest with the next frames
  OutputStage stage_;
  uint64_t renderedFrames_ = 0;
  uint64_t voiceStep_ = uint64_t{1} << 32;  // voice frames per output frame, 32-bit fraction
  uint64_t voicePhase_ = 0;
  uint64_t voiceFrames_ = 0;  // voice frames computed before output frame renderedFrames_
  uint32_t eagerVoices_ = 0;        // bit n: voice n is active and has an interrupt enabled
  uint32_t wavePendingVoices_ = 0;  // bit n: voice n's voice end is pending
  uint32_t rampPendingVoices_ = 0;  // bit n: its ramp end
  uint32_t mixFilled_ = 0;          // voice frames in mixLeft_/mixRight_ beyond voiceFrames_
  // FramesNow's memory: the output frame at the last call and when the next begins.
  struct FrameClock {
    Nanos start = kNever;  // kNever: not known yet
    Nanos next = kNever;
    uint64_t frame = 0;
    uint64_t nextQuotient = 0;   // (frame + 1) x 10^9 / kOutputRate ...
    uint64_t nextRemainder = 0;  // ... and its remainder
  } frameClock_;
  int32_t heldLeft_ = 0;
  int32_t heldRight_ = 0;
  static constexpr uint32_t kChunk = kChunkFrames;
  // Voice frame voiceFrames_ + i at index 1 + i; index 0 holds the frame before.
  int32_t mixLeft_[kChunk + 1];
  int32_t mixRight_[kChunk + 1];
  uint16_t holdIndex_[kChunk];
  int16_t out_[kChunk * 2];
};

}  // namespace vpc

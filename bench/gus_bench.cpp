// Cost of the card's mixing: one second of output (44 100 frames) with 14
// and 32 active voices, every voice playing a looped sample with its own
// pitch and pan, some of them ramping. And the output stage alone on a
// second of frames, in the blocks the card hands it (about 220 frames, a
// render event's) and in others.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "machine/machine.h"

namespace {

using namespace vpc::gf1;

constexpr uint16_t kBase = 0x220;

struct Bench {
  explicit Bench(int voices, bool sixteen, bool lowPass) : m(Config(lowPass)), gus(*m.gus()) {
    m.MakeCurrent();
    for (uint32_t i = 0; i < 0x20000; ++i)
      gus.Dram()[i] = static_cast<uint8_t>(static_cast<int8_t>(100 * std::sin(i * 0.05)));
    Write8(kRegReset, 0);
    Write8(kRegReset, kResetRun | kResetDacOn);
    Write8(kRegActiveVoices, static_cast<uint8_t>((voices - 1) | kActiveVoicesReadBits));
    m.Out8(kBase + kPortMixControl, kMixLineInOff | kMixLatchesOn);
    for (int v = 0; v < voices; ++v) {
      m.Out8(kBase + kPortVoiceSelect, static_cast<uint8_t>(v));
      uint32_t start = static_cast<uint32_t>(v) * 0x1000, end = start + 0x0F00 + static_cast<uint32_t>(v) * 7;
      Address(kRegLoopStartHigh, start);
      Address(kRegLoopEndHigh, end);
      Address(kRegPositionHigh, start);
      Write16(kRegFrequency, static_cast<uint16_t>(0x200 + v * 97));
      Write16(kRegVolume, static_cast<uint16_t>((0xC00 + v * 40) << kVolumeShift));
      Write8(kRegPan, static_cast<uint8_t>(v & kPanMask));
      Write8(kRegRampRate, static_cast<uint8_t>(0x41 + v));
      Write8(kRegRampStart, 0x80);
      Write8(kRegRampEnd, 0xF0);
      // a third ramp up and down
      Write8(kRegRampControl, (v % 3 == 0) ? kCtlLoop | kCtlBidirectional : kCtlHalted);
      Write8(kRegVoiceControl, static_cast<uint8_t>(((v % 4 == 1) ? kCtlLoop | kCtlBidirectional : kCtlLoop) |
                                                    (sixteen ? kCtlSixteen : 0)));
    }
    gus.SetAudioSink([this](const int16_t* s, size_t n) { sink += s[0] + s[2 * n - 1]; });
  }
  static vpc::MachineConfig Config(bool lowPass) {
    vpc::MachineConfig c;
    c.lowPass = lowPass;
    return c;
  }
  void Write8(uint8_t reg, uint8_t value) {
    m.Out8(kBase + kPortRegisterSelect, reg);
    m.Out8(kBase + kPortDataHigh, value);
  }
  void Write16(uint8_t reg, uint16_t value) {
    m.Out8(kBase + kPortRegisterSelect, reg);
    m.Out16(kBase + kPortDataLow, value);
  }
  void Address(uint8_t reg, uint32_t a) {
    Write16(reg, static_cast<uint16_t>((a >> 7) & kAddressHighMask));
    Write16(static_cast<uint8_t>(reg + 1), static_cast<uint16_t>((a & 0x7F) << kFractionBits));
  }
  vpc::Machine m;
  vpc::Gus& gus;
  int64_t sink = 0;
};

void BM_MixOneSecond(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)), state.range(1) != 0, state.range(2) != 0);
  for (auto _ : state) {
    b.gus.RenderForBenchmark(vpc::Gus::kOutputRate);
    benchmark::DoNotOptimize(b.sink);
  }
  state.SetLabel("per second of output");
  // Every voice plays throughout: voices x voice rate samples a second.
  const double perSecond = static_cast<double>(state.range(0)) * vpc::Gus::VoiceRate(static_cast<int>(state.range(0)));
  state.counters["voice_samples"] =
      benchmark::Counter(perSecond * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixOneSecond)
    ->ArgNames({"voices", "16bit", "lowpass"})
    ->Args({14, 0, 0})
    ->Args({14, 0, 1})
    ->Args({32, 0, 0})
    ->Args({32, 0, 1})
    ->Args({14, 1, 0})
    ->Args({32, 1, 0})
    ->Unit(benchmark::kMillisecond);

void BM_OutputStageOneSecond(benchmark::State& state) {
  const auto block = static_cast<size_t>(state.range(0));
  std::vector<int16_t> in(2 * vpc::Gus::kOutputRate), out(in.size());
  std::mt19937 random(1);
  for (size_t k = 0; k < in.size(); ++k)
    in[k] = static_cast<int16_t>(12000 * std::sin(0.003 * static_cast<double>(k)) + static_cast<int>(random() % 2001) - 1000);
  vpc::Gus::OutputStage stage;
  for (auto _ : state) {
    for (size_t k = 0; k < in.size() / 2; k += block)
      stage.Run(in.data() + 2 * k, out.data() + 2 * k, std::min(block, in.size() / 2 - k), vpc::Gus::StageNote{});
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("per second of output");
}
BENCHMARK(BM_OutputStageOneSecond)->ArgName("block")->Arg(64)->Arg(220)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

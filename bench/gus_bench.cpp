// Cost of the card's mixing: one second of output (44 100 frames) with 14
// and 32 active voices, every voice playing a looped sample with its own
// pitch and pan, some of them ramping.
#include <benchmark/benchmark.h>

#include <cmath>

#include "machine/machine.h"

namespace {

constexpr uint16_t kBase = 0x220;

struct Bench {
  explicit Bench(int voices, bool sixteen, bool lowPass) : m(Config(lowPass)), gus(*m.gus()) {
    m.MakeCurrent();
    for (uint32_t i = 0; i < 0x20000; ++i)
      gus.Dram()[i] = static_cast<uint8_t>(static_cast<int8_t>(100 * std::sin(i * 0.05)));
    Write8(0x4C, 0);
    Write8(0x4C, 3);
    Write8(0x0E, static_cast<uint8_t>((voices - 1) | 0xC0));
    m.Out8(kBase, 0x09);
    for (int v = 0; v < voices; ++v) {
      m.Out8(kBase + 0x102, static_cast<uint8_t>(v));
      uint32_t start = static_cast<uint32_t>(v) * 0x1000, end = start + 0x0F00 + static_cast<uint32_t>(v) * 7;
      Address(0x02, start);
      Address(0x04, end);
      Address(0x0A, start);
      Write16(0x01, static_cast<uint16_t>(0x200 + v * 97));
      Write16(0x09, static_cast<uint16_t>((0xC00 + v * 40) << 4));
      Write8(0x0C, static_cast<uint8_t>(v & 15));
      Write8(0x06, static_cast<uint8_t>(0x41 + v));
      Write8(0x07, 0x80);
      Write8(0x08, 0xF0);
      Write8(0x0D, (v % 3 == 0) ? 0x18 : 0x03);  // a third ramp up and down
      Write8(0x00, static_cast<uint8_t>(((v % 4 == 1) ? 0x18 : 0x08) | (sixteen ? 0x04 : 0)));
    }
    gus.SetAudioSink([this](const int16_t* s, size_t n) { sink += s[0] + s[2 * n - 1]; });
  }
  static vpc::MachineConfig Config(bool lowPass) {
    vpc::MachineConfig c;
    c.lowPass = lowPass;
    return c;
  }
  void Write8(uint8_t reg, uint8_t value) {
    m.Out8(kBase + 0x103, reg);
    m.Out8(kBase + 0x105, value);
  }
  void Write16(uint8_t reg, uint16_t value) {
    m.Out8(kBase + 0x103, reg);
    m.Out16(kBase + 0x104, value);
  }
  void Address(uint8_t reg, uint32_t a) {
    Write16(reg, static_cast<uint16_t>((a >> 7) & 0x1FFF));
    Write16(static_cast<uint8_t>(reg + 1), static_cast<uint16_t>((a & 0x7F) << 9));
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

}  // namespace

BENCHMARK_MAIN();

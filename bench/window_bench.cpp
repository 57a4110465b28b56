// The window's scaling of one changed frame into its own pixels, at the
// default window's size and full screen; the share of a core it takes at
// the card's 70 frames a second, every frame changed. The whole window's
// share over the intro under a virtual X server: scripts/window-cpu.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "host/intro/picture_scaler.h"

namespace {

void ScaleFrame(benchmark::State& state, hx::Scaling scaling) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  vpc::Frame frame;
  frame.width = 320;
  frame.height = 400;
  frame.rgb.resize(320 * 400 * 3);
  for (size_t i = 0; i < frame.rgb.size(); ++i) frame.rgb[i] = static_cast<uint8_t>(i * 7 + i / 960);
  std::vector<uint32_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
  hx::PictureScaler scaler;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    scaler.Scale(frame, scaling, width, height, {}, reinterpret_cast<uint8_t*>(out.data()), width * 4);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0)
    state.counters["percent_of_a_core_at_70_fps"] = 100.0 * 70.0 * seconds / static_cast<double>(state.iterations());
}

void Sharp(benchmark::State& state) { ScaleFrame(state, hx::Scaling::kSharp); }
void Linear(benchmark::State& state) { ScaleFrame(state, hx::Scaling::kLinear); }

BENCHMARK(Sharp)->Args({960, 720})->Args({1440, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(Linear)->Args({960, 720})->Args({1440, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Platform calls per second of the virtual PC.
#include <benchmark/benchmark.h>

#include "machine/machine.h"
#include "platform/platform.h"

namespace {

// An empty list leaves the sound card out, so the figures are those of the machine without one.
vpc::MachineConfig Config() {
  vpc::MachineConfig c;
  c.gusBases.clear();
  return c;
}

void BM_PortRead(benchmark::State& state) {
  vpc::Machine m(Config());
  m.MakeCurrent();
  // The value read is handed to the library so that the compiler has to keep it.
  for (auto _ : state) benchmark::DoNotOptimize(PortIn8(0x300));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortRead);

void BM_RetraceStatusRead(benchmark::State& state) {
  vpc::Machine m(Config());
  m.MakeCurrent();
  for (auto _ : state) benchmark::DoNotOptimize(PortIn8(0x3DA));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RetraceStatusRead);

void BM_InterruptFlagPair(benchmark::State& state) {
  vpc::Machine m(Config());
  m.MakeCurrent();
  for (auto _ : state) {
    DisableInterrupts();
    EnableInterrupts();
  }
  // Each pass makes two calls, so 1000 passes count as 2000 items.
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_InterruptFlagPair);

}  // namespace

BENCHMARK_MAIN();

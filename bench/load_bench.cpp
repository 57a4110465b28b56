// Time to load a module of about 500 KB: programmed I/O and DMA upload, in
// wall time (the benchmark's own figure) and in virtual time (counter
// virtual_ms: what the load would take on the PC).
#include <benchmark/benchmark.h>

#include "machine/machine.h"
#include "player/device/card.h"
#include "player/device/upload.h"
#include "player/loading/loader.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tools/s3m/s3m_writer.h"
// The stand-in card of the tests, for runs that do not depend on the card
// emulation's speed.
#include "tests/support/fake_card.cpp"

namespace {

// Eight samples of 60000 bytes give 480000 bytes; the patterns bring the file to about 500 KB.
// Each pattern is played twice before the closing 255.
std::vector<uint8_t> BigModule() {
  s3m::Module m(8);
  m.name = "load benchmark";
  for (int i = 0; i < 16; ++i) m.orders.push_back(static_cast<uint8_t>(i % 8));
  m.orders.push_back(255);
  for (int i = 0; i < 8; ++i) {
    s3m::Instrument ins;
    ins.data.resize(60000);
    for (size_t k = 0; k < ins.data.size(); ++k) ins.data[k] = static_cast<uint8_t>(k * (i + 3) + (k >> 7));
    ins.loop = i % 2 == 1;
    ins.loopStart = 1000;
    ins.loopEnd = 59000;
    m.instruments.push_back(ins);
  }
  for (int p = 0; p < 8; ++p) {
    s3m::Pattern pat;
    pat.rows.resize(64);
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < 8; ++c) {
        // With 8 channels and 8 letters, each channel keeps one command through the whole song.
        // The parameter reaches 63 * 3 = 189, so it does not wrap.
        pat.rows[r].push_back({c, s3m::Note(4 + c % 3, (r + c) % 12), static_cast<uint8_t>(1 + (r + c) % 8),
                               static_cast<uint8_t>(r % 65), s3m::Cmd("ADEHJQSX"[c]), static_cast<uint8_t>(r * 3)});
      }
    }
    m.patterns.push_back(pat);
  }
  return s3m::Write(m);
}

// Built on the first call and kept for the life of the process, so all four benchmarks load the
// same bytes.
const std::vector<uint8_t>& Module() {
  static const std::vector<uint8_t> bytes = BigModule();
  return bytes;
}

void Load(benchmark::State& state, bool realCard, uint8_t useDma) {
  double virtualNs = 0;
  int runs = 0;
  int timeouts = 0;
  for (auto _ : state) {
    vpc::MachineConfig config;
    config.gusBases.clear();
    if (realCard) config.gusBases.push_back(0x220);
    config.dosDirectory = "/nonexistent-dos-directory";
    config.builtinFiles["BIG.S3M"] = Module();
    vpc::Machine m(config);
    // The player's functions take no machine as an argument and work on the current one, so this
    // has to come before any of them.
    m.MakeCurrent();
    std::unique_ptr<testing_support::FakeCard> fake;
    if (!realCard) fake = std::make_unique<testing_support::FakeCard>(m, 0x220);
    ClearSong();
    player->patternBlock = 0;
    player->CardConfig.basePort = 0x220;
    player->CardConfig.dmaChannel = 1;
    player->CardConfig.irqLine = 5;
    // Starts from zero, so that the figure read after the load belongs to this pass alone.
    player->dmaTimeouts = 0;
    vpc::Nanos start = m.Now();
    const uint8_t name[] = {7, 'B', 'I', 'G', '.', 'S', '3', 'M'};
    uint8_t result = LoadModule(name, 0, useDma);
    virtualNs += static_cast<double>(m.Now() - start);
    timeouts += player->dmaTimeouts;
    ++runs;
    // This only marks the benchmark as failed and does not leave the loop body, so the module is
    // still freed below.
    if (result != 0) state.SkipWithError("load failed");
    FreeModule();
  }
  // Nanoseconds averaged over the passes, then turned into milliseconds: 2.5e9 over 5 passes gives
  // 500. The time-outs are averaged in the same way and can come out as a fraction.
  state.counters["virtual_ms"] = virtualNs / runs / 1e6;
  state.counters["dma_timeouts"] = static_cast<double>(timeouts) / runs;
  state.counters["module_kb"] = static_cast<double>(Module().size()) / 1000.0;
}

void BM_LoadPio(benchmark::State& s) { Load(s, false, 0); }
void BM_LoadDma(benchmark::State& s) { Load(s, false, 1); }
void BM_LoadPioCardEmulation(benchmark::State& s) { Load(s, true, 0); }
void BM_LoadDmaCardEmulation(benchmark::State& s) { Load(s, true, 1); }

BENCHMARK(BM_LoadPio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPioCardEmulation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDmaCardEmulation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

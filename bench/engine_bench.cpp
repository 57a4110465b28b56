// Cost of the interrupt service: one tick's worth of interrupts (a row step
// or an inside-row tick, the ramp-down step, the voice update and the quiet
// interrupts between) for a busy song.
#include <benchmark/benchmark.h>

#include <memory>

#include "machine/machine.h"
#include "platform/platform.h"
#include "player/device/playback.h"
#include "player/engine/arithmetic.h"
#include "player/engine/service.h"
#include "player/engine/state.h"
#include "player/player.h"
#include "player/state.h"
#include "tools/s3m/s3m_writer.h"

namespace {

// Every channel strikes a note on every row, with a volume slide or a
// vibrato running.
s3m::Module BusySong(int channels) {
  s3m::Module m(channels);
  m.orders = {0};
  s3m::Instrument in;
  in.data.assign(2000, 0x80);
  for (size_t i = 0; i < in.data.size(); ++i) in.data[i] = static_cast<uint8_t>(i * 7);
  in.loop = true;
  in.loopEnd = 2000;
  m.instruments.push_back(in);
  s3m::Pattern p;
  for (int row = 0; row < 64; ++row) {
    std::vector<s3m::Cell> cells;
    for (int c = 0; c < channels; ++c) {
      s3m::Cell cell;
      cell.channel = c;
      cell.note = s3m::Note(3 + (row + c) % 4, (row * 5 + c) % 12);
      cell.instrument = 1;
      cell.command = (c % 2) ? s3m::Cmd('H') : s3m::Cmd('D');
      cell.info = (c % 2) ? 0x44 : 0x01;
      cells.push_back(cell);
    }
    p.rows.push_back(cells);
  }
  m.patterns.push_back(p);
  return m;
}

struct Player {
  explicit Player(int channels) {
    vpc::MachineConfig config;
    config.builtinFiles["BENCH.S3M"] = s3m::Write(BusySong(channels));
    machine = std::make_unique<vpc::Machine>(config);
    machine->MakeCurrent();
    static const uint8_t kName[] =
        "\x09"
        "BENCH.S3M";
    ok = LoadModule(kName, 0, 0) == 0;
    StartPlayback(0xFF, 0x24, 0);
    DisableInterrupts();  // the benchmark calls the service itself
    player->EngineState.InterruptRate = 1250;
    ComputeTickIncrement(125);
    player->EngineState.speed = 1;  // a row step on every tick: the dearest case
    player->EngineState.tickCountdown = 1;
  }
  ~Player() {
    machine->MakeCurrent();
    FreeModule();
  }
  std::unique_ptr<vpc::Machine> machine;
  bool ok = false;
};

void BM_ServicePerTick(benchmark::State& state) {
  Player player(static_cast<int>(state.range(0)));
  if (!player.ok) {
    state.SkipWithError("song did not load");
    return;
  }
  const vpc::Nanos start = player.machine->Now();
  for (auto _ : state) {
    // One tick every 25 interrupts at tempo 125 and 1250 Hz.
    for (int i = 0; i < 25; ++i) EngineInterrupt();
  }
  state.SetItemsProcessed(state.iterations());
  // Time on the virtual PC (port accesses) spent per tick, in microseconds.
  state.counters["pc_us_per_tick"] =
      static_cast<double>(player.machine->Now() - start) / 1000.0 / static_cast<double>(state.iterations());
  state.counters["ticks"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServicePerTick)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

// The same tick in a dry run: the interrupts up to it passed at once, the
// card left out.
void BM_DryRunPerTick(benchmark::State& state) {
  Player player(static_cast<int>(state.range(0)));
  if (!player.ok) {
    state.SkipWithError("song did not load");
    return;
  }
  EnableDryRun(1);
  for (auto _ : state) RunInterrupts(GetInterruptsToTick());
  state.SetItemsProcessed(state.iterations());
  state.counters["ticks"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DryRunPerTick)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

void BM_InterruptOutsideATick(benchmark::State& state) {
  Player player(static_cast<int>(state.range(0)));
  if (!player.ok) {
    state.SkipWithError("song did not load");
    return;
  }
  ::player->EngineState.TickIncrement = 0;  // never a tick
  ::player->EngineState.subTick = 100;
  for (auto _ : state) EngineInterrupt();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterruptOutsideATick)->Arg(8)->Arg(32);

// One timer interrupt on the machine as a program sees it: the card's timer
// raising its line, the controllers, the service with its port accesses and
// the card catching up, at the song's own speed. With a listener the card's
// output is consumed; without one nobody hears it.
void BM_InterruptOnTheMachine(benchmark::State& state) {
  vpc::MachineConfig config;
  config.builtinFiles["BENCH.S3M"] = s3m::Write(BusySong(static_cast<int>(state.range(0))));
  vpc::Machine machine(config);
  machine.MakeCurrent();
  static const uint8_t kName[] =
      "\x09"
      "BENCH.S3M";
  if (LoadModule(kName, 0, 0) != 0) {
    state.SkipWithError("song did not load");
    return;
  }
  int64_t heard = 0;
  if (state.range(1)) machine.gus()->SetAudioSink([&heard](const int16_t* s, size_t n) { heard += s[2 * n - 1]; });
  StartPlayback(0xFF, 0x24, 1);
  const uint32_t first = GetSyncCounter();
  for (auto _ : state) machine.Spend(800'000);  // one period of the card's timer at 1250 Hz
  benchmark::DoNotOptimize(heard);
  state.counters["interrupts"] =
      benchmark::Counter(static_cast<double>(GetSyncCounter() - first), benchmark::Counter::kIsRate);
  FreeModule();
}
BENCHMARK(BM_InterruptOnTheMachine)
    ->ArgNames({"channels", "listening"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({32, 0})
    ->Args({32, 1});

}  // namespace

BENCHMARK_MAIN();

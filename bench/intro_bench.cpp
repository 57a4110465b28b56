// The whole presentation headless with recording (sound track and scene
// stills, no video): wall time against its 80 s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "host/host.h"

namespace {

void RunRecorded(benchmark::State& state, bool card) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("halvex-bench-" + std::to_string(getpid()));
  hx::HalvexOptions options;
  std::string error;
  std::vector<std::string> args = {"--headless", "--record", dir.string(), "--stills", "scenes"};
  if (!card) {
    args.push_back("--gus");
    args.push_back("none");
  }
  if (!hx::ParseHalvexOptions(args, options, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int code = hx::RunHeadless(options, nullptr);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != 0) state.SkipWithError("the run failed");
  }
  state.counters["times_real_time"] = seconds > 0 ? 80.0 / seconds : 0;
  fs::remove_all(dir);
}

void BM_PresentationRecorded(benchmark::State& state) { RunRecorded(state, true); }
void BM_PresentationRecordedNoCard(benchmark::State& state) { RunRecorded(state, false); }

BENCHMARK(BM_PresentationRecorded)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PresentationRecordedNoCard)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

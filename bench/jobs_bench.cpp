// The three jobs people wait for, on the intro's song: halvex-play --render,
// --info and --rows, wall time against the song's length; in the default
// (exact) mode on the later card, and renders as built on the first card.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/quiet_run.h"
#include "host/play/play.h"

namespace {

using benchrun::RunQuietly;

constexpr double kSongSeconds = 81.937;  // the intro's song until it wraps (as built)

const std::string kSong = std::string(HX_SOURCE_DIR) + "/assets/plim.s3m";


void RunJob(benchmark::State& state, const std::vector<std::string>& args) {
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (RunQuietly(args) != 0) state.SkipWithError("halvex-play failed");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["times_real_time"] = seconds > 0 ? kSongSeconds / seconds : 0;
}

void RenderJob(benchmark::State& state, const char* mode) {
  namespace fs = std::filesystem;
  fs::path out = fs::temp_directory_path() / ("halvex-jobs-" + std::to_string(getpid()) + ".wav");
  // Each run writes over the last one's file.
  RunJob(state, {mode, "--render", out.string(), "--force", kSong});
  fs::remove(out);
}
void BM_Render(benchmark::State& state) { RenderJob(state, "--exact"); }
void BM_RenderAsBuilt(benchmark::State& state) { RenderJob(state, "--as-built"); }
// A peer player's render of the same song to WAV at the card's rate, beside
// ours in the same run (skipped without it).
void BM_PeerRender(benchmark::State& state) {
  namespace fs = std::filesystem;
  if (std::system("command -v openmpt123 >/dev/null 2>&1") != 0) {
    state.SkipWithError("openmpt123 is not installed");
    return;
  }
  fs::path out = fs::temp_directory_path() / ("halvex-jobs-peer-" + std::to_string(getpid()) + ".wav");
  const std::string command = "openmpt123 --batch -q --force --no-float --samplerate 44100 -o '" + out.string() +
                              "' '" + kSong + "' >/dev/null 2>&1";
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("openmpt123 failed");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["times_real_time"] = seconds > 0 ? kSongSeconds / seconds : 0;
  fs::remove(out);
}
void BM_Info(benchmark::State& state) { RunJob(state, {"--exact", "--info", kSong}); }
void BM_Rows(benchmark::State& state) { RunJob(state, {"--exact", "--rows", kSong}); }

BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderAsBuilt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerRender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Info)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Cataloguing a folder of songs in one process: halvex-play --info over
// every file (on one thread and on several) beside a peer player's --info
// over the same files. The songs come from HX_SONGS (a folder, searched
// for .mod, .s3m, .xm and .it files; at most HX_SONGS_MAX of them, 70 by
// default); without it the benchmark is skipped.
//   HX_SONGS=/path/to/songs build/bench/catalogue_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/song_folder.h"
#include "bench/quiet_run.h"
#include "host/play/play.h"

namespace {

using benchrun::RunQuietly;

namespace fs = std::filesystem;

std::vector<std::string> Songs() {
  std::vector<std::string> songs = benchsongs::SongFiles();
  const char* most = std::getenv("HX_SONGS_MAX");
  const size_t limit = most ? static_cast<size_t>(std::atoi(most)) : 70;
  if (songs.size() > limit) songs.resize(limit);
  return songs;
}

const std::vector<std::string>& TheSongs() {
  static const std::vector<std::string> songs = Songs();
  return songs;
}


void Info(benchmark::State& state, int jobs) {
  const std::vector<std::string>& songs = TheSongs();
  if (songs.empty()) {
    state.SkipWithError("HX_SONGS names no folder of songs");
    return;
  }
  std::vector<std::string> args{"--info", "--jobs", std::to_string(jobs)};
  args.insert(args.end(), songs.begin(), songs.end());
  for (auto _ : state) RunQuietly(args);
  state.counters["files"] = static_cast<double>(songs.size());
}

void BM_InfoOneThread(benchmark::State& state) { Info(state, 1); }
void BM_InfoAllThreads(benchmark::State& state) {
  Info(state, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

// The peer, as a program: its own process reads every file once.
void BM_PeerInfo(benchmark::State& state) {
  const std::vector<std::string>& songs = TheSongs();
  if (songs.empty() || std::system("command -v openmpt123 > /dev/null 2>&1") != 0) {
    state.SkipWithError("no songs, or no openmpt123 on the path");
    return;
  }
  std::string command = "openmpt123 --info";
  for (const std::string& s : songs) command += " '" + s + "'";
  command += " > /dev/null 2>&1";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
  state.counters["files"] = static_cast<double>(songs.size());
}

BENCHMARK(BM_InfoOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InfoAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerInfo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

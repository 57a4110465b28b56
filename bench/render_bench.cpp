// halvex-play --render against the peer players on real songs, side by side
// in one run: each song rendered to a WAV file by us (in the default mode,
// and as built), by openmpt123 and by xmp, at 44 100 Hz, 16-bit stereo. The
// counters give the medians over the songs of our time over the peer's
// (best of the iterations for each song and player), and the totals; the
// cpu_ ones the same of processor time (user and system, every thread),
// which a busy machine disturbs less than the time on the clock.
// The songs come from HX_SONGS (a folder searched for .mod, .s3m, .xm and .it
// files; HX_SONGS_MAX of them, 11 by default, taken evenly from the sorted
// list so that every format in it has its share); without it the benchmark
// is skipped, and so is a peer that is not installed.
//   HX_SONGS=/path/to/songs build/bench/render_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bench/song_folder.h"
#include "bench/quiet_run.h"
#include "host/play/play.h"

namespace {

using benchrun::RunQuietly;

namespace fs = std::filesystem;

std::vector<std::string> Songs() {
  const std::vector<std::string> all = benchsongs::SongFiles();
  const char* most = std::getenv("HX_SONGS_MAX");
  const size_t limit = most ? static_cast<size_t>(std::max(1, std::atoi(most))) : 11;
  if (all.size() <= limit) return all;
  // The middle one of each of `limit` equal shares of the list.
  std::vector<std::string> songs;
  for (size_t i = 0; i < limit; ++i) songs.push_back(all[(2 * i + 1) * all.size() / (2 * limit)]);
  return songs;
}

const std::vector<std::string>& TheSongs() {
  static const std::vector<std::string> songs = Songs();
  return songs;
}

bool Installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}


enum class Player { Ours, OursAsBuilt, Openmpt, Xmp };

// One song's render to `wav`; false when the player failed.
bool Render(Player player, const std::string& song, const fs::path& wav) {
  switch (player) {
    case Player::Ours: return RunQuietly({"--render", wav.string(), "--force", "--quiet", song}) == 0;
    case Player::OursAsBuilt:
      return RunQuietly({"--as-built", "--render", wav.string(), "--force", "--quiet", song}) == 0;
    case Player::Openmpt:
      return std::system(("openmpt123 --batch -q --force --no-float --samplerate 44100 -o " + Quoted(wav.string()) +
                          " " + Quoted(song) + " >/dev/null 2>&1")
                             .c_str()) == 0;
    case Player::Xmp:
      return std::system(("xmp -q --nocmd --norc -f 44100 -d wav -o " + Quoted(wav.string()) + " " + Quoted(song) +
                          " >/dev/null 2>&1")
                             .c_str()) == 0;
  }
  return false;
}

// Processor seconds used so far by this process, or by its children that
// have ended.
double ProcessorSeconds(int who) {
  rusage use{};
  getrusage(who, &use);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every song by each player in turn, song after song, so that a busy moment
// of the machine falls on all of them alike.
void BM_RenderBesidePeers(benchmark::State& state) {
  const std::vector<std::string>& songs = TheSongs();
  if (songs.empty()) {
    state.SkipWithError("HX_SONGS names no folder of songs");
    return;
  }
  std::vector<Player> players = {Player::Ours, Player::OursAsBuilt};
  const bool openmpt = Installed("openmpt123"), xmp = Installed("xmp");
  if (openmpt) players.push_back(Player::Openmpt);
  if (xmp) players.push_back(Player::Xmp);
  const fs::path wav = fs::temp_directory_path() / ("halvex-render-bench-" + std::to_string(getpid()) + ".wav");
  constexpr double kNone = std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> best(4, std::vector<double>(songs.size(), kNone));
  std::vector<std::vector<double>> bestCpu = best;
  for (auto _ : state) {
    for (size_t s = 0; s < songs.size(); ++s) {
      for (Player p : players) {
        const int who = p == Player::Ours || p == Player::OursAsBuilt ? RUSAGE_SELF : RUSAGE_CHILDREN;
        const double cpuStart = ProcessorSeconds(who);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = Render(p, songs[s], wav);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ProcessorSeconds(who) - cpuStart;
        if (!ok) {
          state.SkipWithError(("a render failed: " + songs[s]).c_str());
          fs::remove(wav);
          return;
        }
        double& b = best[static_cast<size_t>(p)][s];
        b = std::min(b, seconds);
        double& c = bestCpu[static_cast<size_t>(p)][s];
        c = std::min(c, cpu);
      }
    }
  }
  fs::remove(wav);
  const auto total = [&](Player p) {
    double t = 0;
    for (double b : best[static_cast<size_t>(p)]) t += b;
    return t;
  };
  const auto medianRatio = [&](Player ours, Player peer, const std::vector<std::vector<double>>& of = {}) {
    const std::vector<std::vector<double>>& t = of.empty() ? best : of;
    std::vector<double> r;
    for (size_t s = 0; s < songs.size(); ++s) {
      const double theirs = t[static_cast<size_t>(peer)][s];
      if (theirs > 0) r.push_back(t[static_cast<size_t>(ours)][s] / theirs);
    }
    return Median(r);
  };
  state.counters["songs"] = static_cast<double>(songs.size());
  state.counters["ours_s"] = total(Player::Ours);
  state.counters["as_built_s"] = total(Player::OursAsBuilt);
  if (openmpt) {
    state.counters["openmpt_s"] = total(Player::Openmpt);
    state.counters["x_openmpt"] = medianRatio(Player::Ours, Player::Openmpt);
    state.counters["as_built_x_openmpt"] = medianRatio(Player::OursAsBuilt, Player::Openmpt);
    state.counters["cpu_x_openmpt"] = medianRatio(Player::Ours, Player::Openmpt, bestCpu);
    state.counters["as_built_cpu_x_openmpt"] = medianRatio(Player::OursAsBuilt, Player::Openmpt, bestCpu);
  }
  if (xmp) {
    state.counters["xmp_s"] = total(Player::Xmp);
    state.counters["x_xmp"] = medianRatio(Player::Ours, Player::Xmp);
    state.counters["as_built_x_xmp"] = medianRatio(Player::OursAsBuilt, Player::Xmp);
    state.counters["cpu_x_xmp"] = medianRatio(Player::Ours, Player::Xmp, bestCpu);
    state.counters["as_built_cpu_x_xmp"] = medianRatio(Player::OursAsBuilt, Player::Xmp, bestCpu);
  }
}

BENCHMARK(BM_RenderBesidePeers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

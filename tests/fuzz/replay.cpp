// Replays kept inputs through the fuzz targets without the fuzzing engine:
//   fuzz_replay [--seeds] [--repeat N] [--play-seconds S] PATH...
//   fuzz_replay --targets
// A file under a directory named after a target ("read", "play", "read-xm",
// ...) goes through that target, any other through "read" and "play". A
// directory stands for the files in it and its subdirectories. --seeds runs
// the seed modules through both targets first. A broken invariant aborts
// with the input's name printed before it. --repeat N runs each input N
// times and prints how many inputs a second each target takes. Kept inputs
// play for 3 virtual seconds whether the song wraps or falls silent, deeper
// than the fuzzer goes; --play-seconds S plays at the fuzzer's pace for at
// most S seconds instead. --targets lists every target's name.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/formats.h"
#include "tests/fuzz/seeds.h"
#include "tests/fuzz/targets.h"

namespace {

namespace fs = std::filesystem;

int repeat = 1;

void Time(const std::string& name, const std::vector<uint8_t>& bytes) {
  fuzz::Target target;
  fuzz::ChooseTarget(name, target);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) fuzz::RunTarget(target, bytes.data(), bytes.size());
  if (repeat > 1) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "replay:   %s: %.0f inputs/s (%zu bytes)\n", name.c_str(), repeat / took.count(),
                 bytes.size());
  }
}

void Run(const std::string& label, const std::vector<uint8_t>& bytes, const std::vector<std::string>& targets) {
  std::fprintf(stderr, "replay: %s\n", label.c_str());
  for (const std::string& t : targets) Time(t, bytes);
}

bool RunFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot open %s\n", path.string().c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string kind = path.parent_path().filename().string();
  fuzz::Target target;
  if (fuzz::ChooseTarget(kind, target)) Run(path.string(), bytes, {kind});
  else Run(path.string(), bytes, {"read", "play"});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: %s [--seeds] [--repeat N] [--play-seconds S] PATH... | --targets\n", argv[0]);
    return argc < 2 ? 2 : 0;
  }
  int files = 0;
  bool ok = true;
  fuzz::SetPlayTime(3'000'000'000, false);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    if (std::strcmp(argv[i], "--play-seconds") == 0 && i + 1 < argc) {
      fuzz::SetPlayTime(static_cast<int64_t>(std::atof(argv[++i]) * 1e9), true);
      continue;
    }
    if (std::strcmp(argv[i], "--targets") == 0) {
      for (const std::string& t : fuzz::TargetNames()) std::printf("%s\n", t.c_str());
      return 0;
    }
    if (std::strcmp(argv[i], "--seeds") == 0) {
      for (const fuzz::Seed& s : fuzz::MakeSeeds()) {
        Run("seed " + s.name, s.bytes, {"read", "play"});
        ++files;
      }
      continue;
    }
    const fs::path path(argv[i]);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<fs::path> found;
      for (const auto& entry : fs::recursive_directory_iterator(path, ec))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' && entry.path().extension() != ".md")
          found.push_back(entry.path());
      std::sort(found.begin(), found.end());
      for (const fs::path& f : found) {
        ok = RunFile(f) && ok;
        ++files;
      }
    } else {
      ok = RunFile(path) && ok;
      ++files;
    }
  }
  std::fprintf(stderr, "replay: %d inputs, %s\n", files, ok ? "all passed" : "some could not be read");
  return ok ? 0 : 1;
}

// Replays kept inputs through the fuzz targets without the fuzzing engine:
//   fuzz_replay [--seeds] [--repeat N] PATH...
// A file under a directory named "read" goes through the reader target, one
// under "play" through the playing target, any other through both. A
// directory stands for the files in it and its subdirectories. --seeds runs
// the seed modules through both targets first. A broken invariant aborts
// with the input's name printed before it. --repeat N runs each input N
// times and prints how many inputs a second each target takes.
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

#include "tests/fuzz/seeds.h"
#include "tests/fuzz/targets.h"

namespace {

namespace fs = std::filesystem;

int repeat = 1;

void Time(const char* target, int (*entry)(const uint8_t*, size_t), const std::vector<uint8_t>& bytes) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) entry(bytes.data(), bytes.size());
  if (repeat > 1) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "replay:   %s: %.0f inputs/s (%zu bytes)\n", target, repeat / took.count(), bytes.size());
  }
}

void Run(const std::string& label, const std::vector<uint8_t>& bytes, bool read, bool play) {
  std::fprintf(stderr, "replay: %s\n", label.c_str());
  if (read) Time("read", &fuzz::ReadTarget, bytes);
  if (play) Time("play", &fuzz::PlayTarget, bytes);
}

bool RunFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot open %s\n", path.string().c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string kind = path.parent_path().filename().string();
  Run(path.string(), bytes, kind != "play", kind != "read");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: %s [--seeds] [--repeat N] PATH...\n", argv[0]);
    return argc < 2 ? 2 : 0;
  }
  int files = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    if (std::strcmp(argv[i], "--seeds") == 0) {
      for (const fuzz::Seed& s : fuzz::MakeSeeds()) {
        Run("seed " + s.name, s.bytes, true, true);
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

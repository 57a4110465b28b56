// The whole presentation headless with recording (sound track and scene
// stills, no video): wall time against its 80 s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/common/pictures.h"
#include "host/intro/halvex.h"

namespace {

// The options go through the same parser as a command line, once, before the timing starts. The
// process number in the directory name keeps two benchmarks running at once apart.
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
    // Holds the last pass only; the benchmarks using it are registered for a single iteration, so
    // that is the whole run.
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != 0) state.SkipWithError("the run failed");
  }
  // A run of 4 seconds gives 20. The test avoids dividing by zero when no time was measured.
  state.counters["times_real_time"] = seconds > 0 ? 80.0 / seconds : 0;
  fs::remove_all(dir);
}

void BM_PresentationRecorded(benchmark::State& state) { RunRecorded(state, true); }

// The recording with its video through ffmpeg: the wall time of the whole
// run, the pictures encoded and the sound track joined, against the
// video's own length (the intro and the closing screen's hold).
void BM_PresentationVideo(benchmark::State& state) {
  namespace fs = std::filesystem;
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  fs::path dir = fs::temp_directory_path() / ("halvex-bench-video-" + std::to_string(getpid()));
  hx::HalvexOptions options;
  std::string error;
  if (!hx::ParseHalvexOptions({"--headless", "--quiet", "--record", dir.string(), "--video"}, options, error)) {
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
  const double videoSeconds = 80.8 + hx::kClosingHoldSeconds;
  state.counters["times_real_time"] = seconds > 0 ? videoSeconds / seconds : 0;
  fs::remove_all(dir);
}
void BM_PresentationRecordedNoCard(benchmark::State& state) { RunRecorded(state, false); }

// A picture like the scenes': smooth shading with a busy patch.
vpc::Vga::GraphicsState ScenePicture() {
  vpc::Vga::GraphicsState state;
  // The picture takes 320 x 200 = 64000 bytes of the 65536; the rest stays zero.
  state.memory.assign(0x10000, 0);
  uint32_t x = 1;
  for (size_t i = 0; i < 64000; ++i) {
    // A fixed starting value makes the noise the same on every run, so timings and file sizes can
    // be compared. The unsigned product wraps, and the patch uses the top byte because the low
    // bits of such a generator repeat after a short period.
    x = x * 1664525u + 1013904223u;
    const size_t row = i / 320;
    const size_t column = i % 320;
    // The noise fills rows 61 to 139 and columns 101 to 219. Outside it the shade grows slowly to
    // 99 + 39 = 138 in the bottom right corner, well inside a byte.
    state.memory[i] = row > 60 && row < 140 && column > 100 && column < 220
                          ? static_cast<uint8_t>(x >> 24)
                          : static_cast<uint8_t>((row / 2 + column / 8) & 0xFF);
  }
  for (int i = 0; i < 256; ++i) {
    state.dac[i * 3] = static_cast<uint8_t>(i / 4);
    // Palette values have 6 bits. Green passes through its range three times: entry 85 gives 63
    // and entry 86 starts again at 0, while red climbs once and blue falls once.
    state.dac[i * 3 + 1] = static_cast<uint8_t>((i * 3 / 4) & 0x3F);
    state.dac[i * 3 + 2] = static_cast<uint8_t>(63 - i / 4);
  }
  state.register9 = 0x41;
  return state;
}

// One still of a composed frame, scaled whole and written.
void BM_StillFromFrame(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path path = fs::temp_directory_path() / ("halvex-bench-still-" + std::to_string(getpid()) + ".png");
  vpc::Frame frame;
  // Composed once, outside the loop, so this benchmark leaves out the cost of turning card memory
  // into a frame.
  vpc::Vga::ComposeGraphics(ScenePicture(), frame);
  std::string error;
  for (auto _ : state) {
    hx::Picture picture;
    hx::MakeStill(frame, hx::StillSize::k640x480, picture);
    if (!hx::WritePng(path.string(), picture.width, picture.height, picture.rgb.data(), error))
      state.SkipWithError(error.c_str());
  }
  fs::remove(path);
}

// One still as the recorder writes it: from the card's saved state, a row at
// a time.
void BM_StillFromCardState(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path path = fs::temp_directory_path() / ("halvex-bench-still-" + std::to_string(getpid()) + ".png");
  hx::StillSource source;
  source.graphics = true;
  source.state = ScenePicture();
  std::string error;
  for (auto _ : state) {
    // The row source is made anew on each pass, since writing the picture reads it to the end. Its
    // work falls inside the timed loop, unlike the composing in the benchmark above.
    std::unique_ptr<hx::PictureRows> rows = hx::StillRows(source, hx::StillSize::k640x480);
    if (!hx::WritePng(path.string(), *rows, error)) state.SkipWithError(error.c_str());
  }
  fs::remove(path);
}

BENCHMARK(BM_StillFromFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillFromCardState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentationRecorded)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PresentationRecordedNoCard)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PresentationVideo)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The headless host: the intro as fast as the machine goes, with recorders.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/terminal.h"
#include "intro/intro.h"

namespace hx {

namespace {

constexpr double kPresentationSeconds = 80.0;

struct Still {
  double seconds;
  std::string text;
};

std::string SceneName(uint32_t scene) {
  char name[32];
  std::snprintf(name, sizeof name, "scene-%02u.png", static_cast<unsigned>(scene));
  return name;
}

}  // namespace

int RunHeadless(const HalvexOptions& options, std::FILE* mirror) {
  const bool recording = !options.record.empty();
  std::filesystem::path dir(options.record);
  std::string error;
  bool failed = false;
  auto fail = [&](const std::string& message) {
    if (!failed) std::cerr << "halvex: " << message << "\n";
    failed = true;
  };

  ProgressLine progress(recording && isatty(STDERR_FILENO));
  std::FILE* shownMirror = progress.Active() ? progress.WrapMirror(mirror) : mirror;
  // The recorders outlive the machine that feeds them.
  WavRecorder wav;
  VideoRecorder video;
  vpc::MachineConfig config = HalvexMachineConfig(options, mirror);
  config.consoleMirror = shownMirror;
  vpc::Machine machine(config);

  std::vector<Still> stills;
  size_t nextStill = 0;
  if (recording) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      std::cerr << "halvex: cannot create " << options.record << ": " << ec.message() << "\n";
      return 1;
    }
    if (!wav.Open((dir / "audio.wav").string(), error)) {
      std::cerr << "halvex: " << error << "\n";
      return 1;
    }
    if (vpc::Gus* gus = machine.gus())
      gus->SetAudioSink([&wav](const int16_t* stereo, size_t frames) { wav.Write(stereo, frames); });
    if (options.video && !video.Open(dir.string(), true, error)) {
      std::cerr << "halvex: " << error << "\n";
      return 1;
    }
    for (const std::string& t : options.stillTimes) stills.push_back(Still{std::strtod(t.c_str(), nullptr), t});
    std::stable_sort(stills.begin(), stills.end(), [](const Still& a, const Still& b) { return a.seconds < b.seconds; });
  }

  auto stillDue = [&](vpc::Nanos time) {
    return nextStill < stills.size() && static_cast<double>(time) >= stills[nextStill].seconds * 1e9;
  };
  if (options.video || !stills.empty()) {
    machine.vga().SetFrameListener(
        [&](const vpc::Frame& frame) {
          if (options.video && !failed && !video.Write(frame)) fail(video.Path() + ": cannot write the video");
          while (stillDue(frame.time)) {
            std::string path = (dir / ("still-" + stills[nextStill].text + ".png")).string();
            if (!WritePng(path, frame.width, frame.height, frame.rgb.data(), error)) fail(error);
            ++nextStill;
          }
        },
        [&](uint64_t, vpc::Nanos time) { return options.video || stillDue(time); });
  }
  if (options.stillScenes) {
    machine.onMarker = [&](uint32_t value) {
      if (value < kSceneMarker || value > kSceneMarker + kSceneCount) return;
      vpc::Frame frame;
      machine.vga().ComposeNow(frame);
      std::string path = (dir / SceneName(value - kSceneMarker)).string();
      if (!WritePng(path, frame.width, frame.height, frame.rgb.data(), error)) fail(error);
    };
  }
  // Slices of a frame when there is a progress line to show between them,
  // else one slice to the end.
  machine.Start([] { RunTimeline(); });
  while (machine.RunSlice(vpc::kNever, progress.Active()) != vpc::SliceEnd::Ended) {
    if (progress.Active() && machine.vga().FrameCount() % 35 == 0)
      progress.Show(static_cast<double>(machine.Now()) / 1e9, kPresentationSeconds, "s of the presentation");
  }
  int code = machine.ExitCode();
  progress.Clear();

  if (recording) {
    if (!machine.gus()) {
      // No card: the sound track is silence as long as the run.
      wav.WriteSilence(static_cast<size_t>(static_cast<double>(machine.Now()) * vpc::Gus::kOutputRate / 1e9));
    }
    wav.Close();
    if (options.video && !video.Finish((dir / "audio.wav").string(), error)) fail(error);
    for (; nextStill < stills.size(); ++nextStill)
      std::cerr << "halvex: no still at " << stills[nextStill].text << " s: the run ended at "
                << static_cast<double>(machine.Now()) / 1e9 << " s\n";
  }
  if (failed) return 1;
  return code;
}

}  // namespace hx

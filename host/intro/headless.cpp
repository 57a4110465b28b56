// The headless host: the intro as fast as the machine goes, with recorders.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/common/machines.h"
#include "host/common/sound_file.h"
#include "host/common/stop_signals.h"
#include "host/common/terminal.h"
#include "host/intro/encoder.h"
#include "host/intro/halvex.h"
#include "host/intro/scene_stills.h"
#include "host/intro/startup_check.h"
#include "host/intro/video.h"
#include "intro/intro.h"

namespace hx {

namespace {

// How much virtual time runs between two looks for a stop request.
constexpr vpc::Nanos kSliceNanos = 100'000'000;

struct Still {
  double seconds;
  std::string text;
};

std::string SceneName(uint32_t scene) {
  char name[32];
  std::snprintf(name, sizeof name, "scene-%02u.png", static_cast<unsigned>(scene));
  return name;
}

// Stills are written by several workers side by side; a few more may wait
// (each holds only the card's saved state, so that the show need not stop
// for them).
constexpr size_t kStillWorkers = 3;
constexpr size_t kStillsWaiting = 8;

// What the stills are made of (the card's graphics, 64 KiB, or a frame),
// kept for reuse: as many as can wait, be written, and be filled meanwhile.
// A still takes one before it is handed over and gives it back when written.
class StillSources {
 public:
  explicit StillSources(size_t count) {
    for (size_t i = 0; i < count; ++i) free_.push_back(std::make_unique<StillSource>());
  }
  std::unique_ptr<StillSource> Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    given_.wait(lock, [this] { return !free_.empty(); });
    std::unique_ptr<StillSource> source = std::move(free_.back());
    free_.pop_back();
    return source;
  }
  void Give(StillSource* source) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.emplace_back(source);
    }
    given_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  std::vector<std::unique_ptr<StillSource>> free_;
};

// Hands what a still is made of to the workers: composed, scaled and written
// there a row at a time.
void SubmitStill(Encoder& encoder, StillSources& sources, std::unique_ptr<StillSource> source, StillSize size,
                 std::string path) {
  StillSource* held = source.release();
  encoder.Submit([&sources, held, size, path = std::move(path)](std::string& error) {
    std::unique_ptr<PictureRows> rows = StillRows(*held, size);
    const bool written = WritePng(path, *rows, error);
    rows.reset();
    sources.Give(held);
    return written;
  });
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

  StopSignals stopSignals;
  ProgressLine progress(recording && !options.quiet && isatty(STDERR_FILENO));
  std::FILE* shownMirror = progress.Active() ? progress.WrapMirror(mirror) : mirror;
  // The recorders outlive the machine that feeds them, and the encoder
  // (which writes into them) is ended before them.
  WavRecorder wav;
  VideoRecorder video;
  // The sound file's writer, which feeds the video its sound, stops before
  // the video goes.
  struct SoundStopsFirst {
    WavRecorder& wav;
    ~SoundStopsFirst() { wav.Abandon(); }
  } soundStopsFirst{wav};
  StillSources stillSources(kStillWorkers + kStillsWaiting + 1);
  std::unique_ptr<Encoder> encoder;       // video frames, in order
  std::unique_ptr<Encoder> stillEncoder;  // stills, side by side
  vpc::MachineConfig config = HalvexMachineConfig(options, mirror);
  config.consoleMirror = shownMirror;
  vpc::Machine machine(std::move(config));
  // Each run loads the program afresh, its player too.
  if (!GiveOwnPlayer(machine)) {
    std::cerr << "halvex: out of memory\n";
    return 1;
  }
  StartUpCheck startUp(machine, std::cerr);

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
    // The card's output stage runs on the sound file's writer, beside the
    // emulation.
    if (vpc::Gus* gus = machine.gus())
      gus->SetConverterSink([&wav](const int16_t* stereo, size_t frames, vpc::Gus::StageNote note) {
        wav.WriteBeforeStage(stereo, frames, note, 0, frames);
      });
    if (options.video && !video.Open(dir.string(), true, error)) {
      std::cerr << "halvex: " << error << "\n";
      return 1;
    }
    // The video's sound track is encoded as the sound file is written.
    if (options.video && video.TakesSound())
      wav.SetTee([&video](const int16_t* stereo, size_t frames) { video.WriteSound(stereo, frames); });
    for (const std::string& t : options.stillTimes) stills.push_back(Still{std::strtod(t.c_str(), nullptr), t});
    std::stable_sort(stills.begin(), stills.end(),
                     [](const Still& a, const Still& b) { return a.seconds < b.seconds; });
    if (options.video) encoder = std::make_unique<Encoder>();
    if (options.stillScenes || !stills.empty())
      stillEncoder = std::make_unique<Encoder>(kStillsWaiting, kStillWorkers);
  }

  auto stillDue = [&](vpc::Nanos time) {
    return nextStill < stills.size() && static_cast<double>(time) >= stills[nextStill].seconds * 1e9;
  };
  // Most frames repeat the one before (the waits between the scenes): those
  // are handed over without a copy.
  vpc::Frame lastVideoFrame;
  bool haveVideoFrame = false;
  auto submitVideoFrame = [&](const vpc::Frame& frame) {
    bool again = haveVideoFrame && frame.width == lastVideoFrame.width && frame.height == lastVideoFrame.height &&
                 frame.rgb == lastVideoFrame.rgb;
    if (again) {
      encoder->Submit([&video](std::string& error) {
        if (video.WriteAgain()) return true;
        error = video.Path() + ": cannot write the video";
        return false;
      });
      return;
    }
    lastVideoFrame.width = frame.width;
    lastVideoFrame.height = frame.height;
    lastVideoFrame.rgb = frame.rgb;
    haveVideoFrame = true;
    encoder->Submit([&video, frame](std::string& error) {
      if (video.Write(frame)) return true;
      error = video.Path() + ": cannot write the video";
      return false;
    });
  };
  if (options.video || !stills.empty()) {
    machine.vga().SetFrameListener(
        [&](const vpc::Frame& frame) {
          if (options.video && !encoder->Failed()) submitVideoFrame(frame);
          while (stillDue(frame.time)) {
            // The frame was composed from the card's state as it stands.
            std::unique_ptr<StillSource> source = stillSources.Take();
            source->graphics = !frame.textMode;
            if (source->graphics) machine.vga().SaveGraphics(source->state);
            else source->frame = frame;
            SubmitStill(*stillEncoder, stillSources, std::move(source), options.stillSize,
                        (dir / ("still-" + stills[nextStill].text + ".png")).string());
            ++nextStill;
          }
        },
        [&](uint64_t, vpc::Nanos time) { return options.video || stillDue(time); });
  }
  std::unique_ptr<SceneStills> scenes;
  if (options.stillScenes) {
    scenes = std::make_unique<SceneStills>(machine);
    scenes->Begin();  // the opening
    machine.onMarker = [&](uint32_t value) {
      if (value >= kSceneStartMarker + 1 && value <= kSceneStartMarker + kSceneCount) {
        scenes->Begin();
        return;
      }
      if (value < kSceneMarker || value > kSceneMarker + kSceneCount) return;
      std::unique_ptr<StillSource> source = stillSources.Take();
      scenes->End(*source);
      SubmitStill(*stillEncoder, stillSources, std::move(source), options.stillSize,
                  (dir / SceneName(value - kSceneMarker)).string());
    };
  }
  machine.onFrame = [&] {
    startUp.Frame();
    if (scenes) scenes->Frame();
  };

  // Slices of a frame when there is a progress line to show between them,
  // else of a tenth of a second of virtual time, between which a stop
  // request is seen.
  bool stopped = false;
  machine.Start([] { RunTimeline(); });
  while (machine.RunSlice(kSliceNanos, progress.Active()) != vpc::SliceEnd::Ended) {
    if (StopSignals::Requested()) {
      machine.Stop();
      stopped = true;
      break;
    }
    if (progress.Active() && machine.vga().FrameCount() % 35 == 0)
      progress.Show(static_cast<double>(machine.Now()) / 1e9, kShowSeconds, "s of the presentation");
  }
  int code = machine.ExitCode();
  machine.onFrame = nullptr;
  machine.onMarker = nullptr;
  machine.vga().SetFrameListener(nullptr);
  progress.Clear();
  if (!stopped) startUp.Finish();

  if (recording) {
    if (!machine.gus()) {
      // No card: the sound track is silence as long as the run.
      wav.WriteSilence(static_cast<size_t>(static_cast<double>(machine.Now()) * vpc::Gus::kOutputRate / 1e9));
    }
    if (options.video && !stopped && !encoder->Failed()) {
      // The program has ended on its closing screen: the video holds it for
      // a while, so that the last frames show it.
      vpc::Frame last;
      machine.vga().ComposeNow(last);
      const int frames = static_cast<int>(kClosingHoldSeconds * 70.086 + 0.5);
      for (int i = 0; i < frames; ++i) submitVideoFrame(last);
    }
    // The sound file is complete: it is closed while the last pictures are
    // written. Up to where the run went, also after a stop request.
    if (!wav.Finish(error)) fail(error);
    if (encoder && !encoder->Drain(error)) fail(error);
    if (stillEncoder && !stillEncoder->Drain(error)) fail(error);
    encoder.reset();
    stillEncoder.reset();
    if (options.video && !video.Finish((dir / "audio.wav").string(), error)) fail(error);
    if (!stopped) {
      for (; nextStill < stills.size(); ++nextStill) {
        char end[32];
        std::snprintf(end, sizeof end, "%.2f", static_cast<double>(machine.Now()) / 1e9);
        std::cerr << "halvex: no still at " << stills[nextStill].text << " s: the program ended at " << end << " s\n";
        failed = true;
      }
    }
  }
  if (stopped) return StopSignals::ExitCode() != 0 ? StopSignals::ExitCode() : 130;
  if (failed) return 1;
  return code;
}

}  // namespace hx

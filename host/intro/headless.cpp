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

#include "host/intro/machines.h"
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

// One headless run of the intro: the machine, what records it, and the
// steps of the run.
class HeadlessRun {
 public:
  HeadlessRun(const HalvexOptions& options, std::FILE* mirror)
      : options_(options),
        recording_(!options.record.empty()),
        dir_(options.record),
        progress_(recording_ && !options.quiet && isatty(STDERR_FILENO)),
        stillSources_(kStillWorkers + kStillsWaiting + 1),
        machine_(MachineFor(options, progress_.Active() ? progress_.WrapMirror(mirror) : mirror, mirror)),
        startUp_(machine_, std::cerr) {}

  int Run() {
    // Each run loads the program afresh, its player too.
    if (!GiveOwnPlayer(machine_)) {
      std::cerr << "halvex: out of memory\n";
      return 1;
    }
    if (recording_ && !OpenRecorders()) return 1;
    ListenToFrames();
    ListenToScenes();
    RunShow();
    if (recording_) FinishRecordings();
    if (stopped_) return StopSignals::ExitCode() != 0 ? StopSignals::ExitCode() : 130;
    if (failed_) return 1;
    return code_;
  }

 private:
  static vpc::MachineConfig MachineFor(const HalvexOptions& options, std::FILE* shownMirror, std::FILE* mirror) {
    vpc::MachineConfig config = HalvexMachineConfig(options, mirror);
    config.consoleMirror = shownMirror;
    return config;
  }

  void Fail(const std::string& message) {
    if (!failed_) std::cerr << "halvex: " << message << "\n";
    failed_ = true;
  }

  // The folder, the sound file, the video and the encoders the options ask for.
  bool OpenRecorders() {
    std::string error;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) {
      std::cerr << "halvex: cannot create " << options_.record << ": " << ec.message() << "\n";
      return false;
    }
    if (!wav_.Open((dir_ / "audio.wav").string(), error)) {
      std::cerr << "halvex: " << error << "\n";
      return false;
    }
    // The card's output stage runs on the sound file's writer, beside the
    // emulation.
    if (vpc::Gus* gus = machine_.gus()) {
      wav_.SetStage([stage = vpc::Gus::OutputStage{}](int16_t* stereo, size_t frames, StageNote note) mutable {
        stage.Run(stereo, stereo, frames, vpc::Gus::StageNote{note.restart, note.lowPass});
      });
      gus->SetConverterSink([this](const int16_t* stereo, size_t frames, vpc::Gus::StageNote note) {
        wav_.WriteBeforeStage(stereo, frames, StageNote{note.restart, note.lowPass}, 0, frames);
      });
    }
    if (options_.video && !video_.Open(dir_.string(), true, error)) {
      std::cerr << "halvex: " << error << "\n";
      return false;
    }
    // The video's sound track is encoded as the sound file is written.
    if (options_.video && video_.TakesSound())
      wav_.SetTee([this](const int16_t* stereo, size_t frames) { video_.WriteSound(stereo, frames); });
    for (const std::string& t : options_.stillTimes) stills_.push_back(Still{std::strtod(t.c_str(), nullptr), t});
    std::stable_sort(stills_.begin(), stills_.end(),
                     [](const Still& a, const Still& b) { return a.seconds < b.seconds; });
    if (options_.video) encoder_ = std::make_unique<Encoder>();
    if (options_.stillScenes || !stills_.empty())
      stillEncoder_ = std::make_unique<Encoder>(kStillsWaiting, kStillWorkers);
    return true;
  }

  bool StillDue(vpc::Nanos time) const {
    return nextStill_ < stills_.size() && static_cast<double>(time) >= stills_[nextStill_].seconds * 1e9;
  }

  // Most frames repeat the one before (the waits between the scenes): those
  // are handed over without a copy.
  void SubmitVideoFrame(const vpc::Frame& frame) {
    const bool again = haveVideoFrame_ && frame.width == lastVideoFrame_.width &&
                       frame.height == lastVideoFrame_.height && frame.rgb == lastVideoFrame_.rgb;
    if (again) {
      encoder_->Submit([this](std::string& error) {
        if (video_.WriteAgain()) return true;
        error = video_.Path() + ": cannot write the video";
        return false;
      });
      return;
    }
    lastVideoFrame_.width = frame.width;
    lastVideoFrame_.height = frame.height;
    lastVideoFrame_.rgb = frame.rgb;
    haveVideoFrame_ = true;
    encoder_->Submit([this, frame](std::string& error) {
      if (video_.Write(frame)) return true;
      error = video_.Path() + ": cannot write the video";
      return false;
    });
  }

  // Video frames, and the stills at the times asked for.
  void ListenToFrames() {
    if (!options_.video && stills_.empty()) return;
    machine_.vga().SetFrameListener(
        [this](const vpc::Frame& frame) {
          if (options_.video && !encoder_->Failed()) SubmitVideoFrame(frame);
          while (StillDue(frame.time)) {
            // The frame was composed from the card's state as it stands.
            std::unique_ptr<StillSource> source = stillSources_.Take();
            source->graphics = !frame.textMode;
            if (source->graphics) machine_.vga().SaveGraphics(source->state);
            else source->frame = frame;
            SubmitStill(*stillEncoder_, stillSources_, std::move(source), options_.stillSize,
                        (dir_ / ("still-" + stills_[nextStill_].text + ".png")).string());
            ++nextStill_;
          }
        },
        [this](uint64_t, vpc::Nanos time) { return options_.video || StillDue(time); });
  }

  // A still of each scene, chosen as the scene plays.
  void ListenToScenes() {
    if (options_.stillScenes) {
      scenes_ = std::make_unique<SceneStills>(machine_);
      scenes_->Begin();  // the opening
      machine_.onMarker = [this](uint32_t value) {
        if (value >= kSceneStartMarker + 1 && value <= kSceneStartMarker + kSceneCount) {
          scenes_->Begin();
          return;
        }
        if (value < kSceneMarker || value > kSceneMarker + kSceneCount) return;
        std::unique_ptr<StillSource> source = stillSources_.Take();
        scenes_->End(*source);
        SubmitStill(*stillEncoder_, stillSources_, std::move(source), options_.stillSize,
                    (dir_ / SceneName(value - kSceneMarker)).string());
      };
    }
    machine_.onFrame = [this] {
      startUp_.Frame();
      if (scenes_) scenes_->Frame();
    };
  }

  // Slices of a frame when there is a progress line to show between them,
  // else of a tenth of a second of virtual time, between which a stop
  // request is seen.
  void RunShow() {
    machine_.Start([] { RunTimeline(); });
    while (machine_.RunSlice(kSliceNanos, progress_.Active()) != vpc::SliceEnd::Ended) {
      if (StopSignals::Requested()) {
        machine_.Stop();
        stopped_ = true;
        break;
      }
      if (progress_.Active() && machine_.vga().FrameCount() % 35 == 0)
        progress_.Show(static_cast<double>(machine_.Now()) / 1e9, kShowSeconds, "s of the presentation");
    }
    code_ = machine_.ExitCode();
    machine_.onFrame = nullptr;
    machine_.onMarker = nullptr;
    machine_.vga().SetFrameListener(nullptr);
    progress_.Clear();
    if (!stopped_) startUp_.Finish();
  }

  // Every recording complete, up to where the run went (also after a stop
  // request), and the stills the run ended before.
  void FinishRecordings() {
    std::string error;
    if (!machine_.gus()) {
      // No card: the sound track is silence as long as the run.
      wav_.WriteSilence(static_cast<size_t>(static_cast<double>(machine_.Now()) * vpc::Gus::kOutputRate / 1e9));
    }
    if (options_.video && !stopped_ && !encoder_->Failed()) {
      // The program has ended on its closing screen: the video holds it for
      // a while, so that the last frames show it.
      vpc::Frame last;
      machine_.vga().ComposeNow(last);
      const int frames = static_cast<int>(kClosingHoldSeconds * 70.086 + 0.5);
      for (int i = 0; i < frames; ++i) SubmitVideoFrame(last);
    }
    // The sound file is complete: it is closed while the last pictures are
    // written.
    if (!wav_.Finish(error)) Fail(error);
    if (encoder_ && !encoder_->Drain(error)) Fail(error);
    if (stillEncoder_ && !stillEncoder_->Drain(error)) Fail(error);
    encoder_.reset();
    stillEncoder_.reset();
    if (options_.video && !video_.Finish((dir_ / "audio.wav").string(), error)) Fail(error);
    if (stopped_) return;
    for (; nextStill_ < stills_.size(); ++nextStill_) {
      char end[32];
      std::snprintf(end, sizeof end, "%.2f", static_cast<double>(machine_.Now()) / 1e9);
      std::cerr << "halvex: no still at " << stills_[nextStill_].text << " s: the program ended at " << end << " s\n";
      failed_ = true;
    }
  }

  const HalvexOptions& options_;
  const bool recording_;
  const std::filesystem::path dir_;
  StopSignals stopSignals_;
  ProgressLine progress_;
  // The recorders outlive the machine that feeds them, and the encoders
  // (which write into them) are ended before them.
  WavRecorder wav_;
  VideoRecorder video_;
  // The sound file's writer, which feeds the video its sound, stops before
  // the video goes.
  struct SoundStopsFirst {
    WavRecorder& wav;
    ~SoundStopsFirst() { wav.Abandon(); }
  } soundStopsFirst_{wav_};
  StillSources stillSources_;
  std::unique_ptr<Encoder> encoder_;       // video frames, in order
  std::unique_ptr<Encoder> stillEncoder_;  // stills, side by side
  vpc::Machine machine_;
  StartUpCheck startUp_;
  std::unique_ptr<SceneStills> scenes_;
  std::vector<Still> stills_;
  size_t nextStill_ = 0;
  vpc::Frame lastVideoFrame_;
  bool haveVideoFrame_ = false;
  bool failed_ = false;
  bool stopped_ = false;
  int code_ = 0;
};

}  // namespace

int RunHeadless(const HalvexOptions& options, std::FILE* mirror) {
  HeadlessRun run(options, mirror);
  return run.Run();
}

}  // namespace hx

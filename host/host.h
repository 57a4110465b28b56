// The hosts of the virtual PC: the command line of the two programs, the
// window host (SDL2), the headless host with its recorders, and the module
// player's own host program.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/pictures.h"
#include "host/video.h"
#include "machine/machine.h"

namespace hx {

// ---------------------------------------------------------------- halvex

// How the window scales the picture to 4:3.
enum class Scaling {
  kSharp,   // whole multiples of the picture, then a last linear step to 4:3
  kLinear,  // linear filtering straight to the window's size
};

// What a window test sees and does once per turn of the window's loop (not
// on the command line).
struct WindowProbe {
  uint64_t frame = 0;  // frames shown so far
  int64_t nanos = 0;   // the machine's time
  bool paused = false;
  bool fullScreen = false;
  bool cursorShown = true;
  int x = 0, y = 0, width = 0, height = 0;  // where the picture is drawn
};

struct HalvexOptions {
  bool gusNone = false;
  uint16_t gusBase = 0x220;
  bool headless = false;
  std::string dir = ".";
  std::string record;  // empty: no recording
  bool video = false;
  std::vector<std::string> stillTimes;  // as typed, in seconds
  bool stillScenes = false;
  StillSize stillSize = StillSize::k640x480;  // stills and screenshots
  bool exitAtEnd = false;
  bool fullScreen = false;
  Scaling scaling = Scaling::kSharp;
  bool lowPass = true;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> dosArguments;
  // For tests of the window host, not on the command line: run without
  // pacing, and act as if the window were closed at that frame (0: never);
  // a hook called once per turn of the window's loop, which may push events.
  bool unpaced = false;
  uint64_t closeAtFrame = 0;
  std::function<void(const WindowProbe&)> windowProbe;
};

// The show lasts this long from power-on to the closing screen; stills are
// taken before it ends.
constexpr double kShowSeconds = 80.8;
// How long the video holds the closing screen after the program has ended.
constexpr double kClosingHoldSeconds = 4.0;

constexpr const char* kHostVersion = "1.1";

// Splits the command line into host options (two dashes) and the DOS
// program's arguments. On a bad host option returns false with a message.
bool ParseHalvexOptions(const std::vector<std::string>& args, HalvexOptions& out, std::string& error);
std::string HalvexUsage();

// The machine for a run of the intro: card, DOS folder, arguments, the
// built-in song, the console mirror.
vpc::MachineConfig HalvexMachineConfig(const HalvexOptions& options, std::FILE* mirror);

// Runs the intro without a window, as fast as the machine goes, recording
// what the options ask for. Returns the program's exit code, or 1 when an
// output cannot be written.
int RunHeadless(const HalvexOptions& options, std::FILE* mirror);
// Runs the intro in a window with sound; falls back to headless without a
// display. Returns the exit code.
int RunWindow(const HalvexOptions& options);

// Where the window draws the picture: the largest 4:3 rectangle in the
// window, centred; and, for sharp scaling, the picture in whole multiples of
// its pixels that fits that rectangle (at least the picture itself).
struct PictureRect {
  int x, y, width, height;
};
PictureRect FourByThree(int width, int height);
PictureRect WholeMultiples(int width, int height, const PictureRect& place);

// The whole program: arguments without the program name.
int HalvexMain(const std::vector<std::string>& args);

// ---------------------------------------------------------------- several machines

// Gives the machine a player of its own: a player state made current with the
// machine and released with it. Returns false when memory runs out.
bool GiveOwnPlayer(vpc::Machine& machine);

// ---------------------------------------------------------------- halvex-play

int HalvexPlayMain(const std::vector<std::string>& args);

// ---------------------------------------------------------------- recorders

// The card's output as a sound file: 16-bit stereo WAV (RF64 once it passes
// 4 GiB) or FLAC, at the card's 44 100 Hz or converted to another rate.
// The frames are gathered in blocks and written a block at a time. A file
// is written under a temporary name beside the target and takes the
// target's name only when Finish succeeds; "-" writes to standard output.
enum class SoundFormat { Wav, Flac };

struct SoundFileOptions {
  SoundFormat format = SoundFormat::Wav;
  int rate = vpc::Gus::kOutputRate;
  // The output may pass 4 GiB: a WAV keeps room in its header to become
  // RF64. Without it a WAV that would pass 4 GiB fails instead.
  bool mayBeHuge = false;
};

// "flac" for names ending in .flac, else WAV.
SoundFormat SoundFormatFor(const std::string& path);

class WavRecorder {
 public:
  WavRecorder() = default;
  ~WavRecorder();
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;
  bool Open(const std::string& path, std::string& error) { return Open(path, SoundFileOptions{}, error); }
  bool Open(const std::string& path, const SoundFileOptions& options, std::string& error);
  // False once a write has failed; Error() then says why.
  bool Write(const int16_t* stereo, size_t frames);
  bool WriteSilence(size_t frames);
  // Frames from the card before its output stage (a converter sink's). The
  // recorder runs the stage over all of them, on its writer's thread, and
  // writes `keep` of them from `skip` on. ContinueStage first hands it the
  // stage as it stands after what came before.
  void ContinueStage(const vpc::Gus::OutputStage& stage);
  bool WriteBeforeStage(const int16_t* stereo, size_t frames, vpc::Gus::StageNote note, size_t skip, size_t keep);
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // Frames taken so far, at the card's rate.
  uint64_t Frames() const { return frames_; }
  const std::string& Error() const { return error_; }
  // Writes what is left, completes the header, closes and gives the file
  // its name. False with the reason (the partial file is then removed).
  bool Finish(std::string& error);
  // Closes and removes what was written (standard output: just stops).
  void Abandon();
  // Finish, for callers that do not look at the result.
  void Close();

  // The WAV header for `dataBytes` of sound: 44 bytes, or 80 when room was
  // kept for RF64 (a JUNK chunk that becomes ds64 past 4 GiB).
  static std::vector<uint8_t> WavHeader(uint64_t dataBytes, int rate, bool roomForRf64, bool streaming);

 private:
  bool Flush();
  bool Put(const int16_t* samples, size_t frames, uint64_t framesTaken);
  bool PutBytes(const void* data, size_t bytes);
  bool Fail(const std::string& message);
  void Release();

  // Blocks are written by a second thread, so that producing the sound
  // and the disk's work go on side by side.
  struct Segment {  // frames before the output stage, and which of them are written
    uint32_t frames, skip, keep;
    vpc::Gus::StageNote note;
  };
  struct Block {
    std::vector<int16_t> samples;
    uint64_t framesAfter = 0;  // frames taken once this block is
    std::vector<Segment> segments;  // frames before the stage: what they are
  };
  bool Submit();
  void Drain();
  void StopWriter();
  void AskForSync();
  void StopSyncer();
  void WriterLoop();
  bool WriteBlock(Block& block);

  static constexpr size_t kBlockFrames = 16384;
  static constexpr size_t kBlockSlack = 4096;  // room for the write that fills a block
  static constexpr size_t kQueuedBlocks = 3;
  static constexpr uint64_t kWritebackBytes = 2 << 20;  // synced this often
  SoundFileOptions options_;
  std::string path_;      // the target
  std::string tempPath_;  // where it is written until complete
  int fd_ = -1;
  bool toStdout_ = false;
  bool seekable_ = false;
  void* flac_ = nullptr;       // the encoder's file, for FLAC
  void* resampler_ = nullptr;  // for rates other than the card's
  uint64_t frames_ = 0;
  uint64_t dataBytes_ = 0;  // WAV: sound bytes written or skipped
  uint64_t holeEnd_ = 0;    // WAV: the file's end after skipped silence
  uint64_t outFrames_ = 0;  // frames written at the output's rate
  uint64_t writebackFrom_ = 0;  // the file's end at the last sync
  std::vector<int16_t> block_;
  std::vector<Segment> segments_;
  vpc::Gus::OutputStage stage_;
  std::vector<float> in_, out_;
  std::vector<int16_t> converted_;
  std::string error_;  // set by whichever thread writes, before failed_
  std::atomic<bool> failed_{false};
  std::thread writer_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Block> queue_;
  std::vector<std::vector<int16_t>> spare_;
  bool writing_ = false;  // the writer holds a block
  bool stop_ = false;
  std::thread syncer_;
  std::mutex syncLock_;
  std::condition_variable syncChanged_;
  bool syncWanted_ = false;
  bool syncStop_ = false;
};

}  // namespace hx

// The card's output as a sound file, for the recordings of both programs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hx {

// The card's own output rate.
constexpr int kCardRate = 44100;

// How a stage that runs on the writer's thread treats a run of frames (the
// card's output stage, for the intro's recorder, which takes the card's
// frames before that stage).
struct StageNote {
  bool restart = false;  // the stage starts from rest with these frames
  bool lowPass = true;   // the low-pass is on for them
};
// The stage over `frames` frames in place; its state is its own, kept from
// one run to the next.
using FrameStage = std::function<void(int16_t* stereo, size_t frames, StageNote note)>;

// The card's output as a sound file: 16-bit stereo WAV (RF64 once it passes
// 4 GiB), FLAC, Ogg Vorbis, Opus or MP3, at the card's 44 100 Hz or
// converted to another rate. The frames are gathered in blocks and written a
// block at a time. A file is written under a temporary name beside the
// target and takes the target's name only when Finish succeeds; a symbolic
// link is followed and its target replaced that way. "-" writes to standard
// output, and a device or FIFO is written as it is, without a temporary
// name. Anything else that is not a regular file is refused.
enum class SoundFormat { Wav, Flac, Ogg, Opus, Mp3 };

struct SoundFileOptions {
  SoundFormat format = SoundFormat::Wav;
  int rate = kCardRate;
  // The output may pass 4 GiB: a WAV keeps room in its header to become
  // RF64. Without it a WAV that would pass 4 GiB fails instead.
  bool mayBeHuge = false;
};

// The formats by name, which is also their file extension: "wav", "flac",
// "ogg", "opus", "mp3" (in any case).
bool SoundFormatNamed(const std::string& name, SoundFormat& format);
const char* SoundFormatName(SoundFormat format);
// "WAV", "FLAC", "Ogg Vorbis", "Opus", "MP3".
const char* SoundFormatTitle(SoundFormat format);
// "wav, flac, ogg, opus, mp3".
std::string SoundFormatList();
// The format of a file name's extension; a name without one is WAV. False
// when the extension names none of the formats.
bool SoundFormatFor(const std::string& path, SoundFormat& format);
// The sample rates a format can hold, from 8000 to 192000 Hz: Opus holds
// 8000, 12000, 16000, 24000 and 48000 Hz only, MP3 the nine rates of MPEG
// 1, 2 and 2.5 (8000 to 48000), FLAC any rate up to 65535 Hz and tens of
// hertz above. RatesOf says which, for a message ("8000 to 192000 Hz").
// RateFor gives the rate to write when none was asked for (48000 for Opus,
// else the card's).
bool FormatTakesRate(SoundFormat format, int rate);
std::string RatesOf(SoundFormat format);
int RateFor(SoundFormat format);

// What is at an output's name, for deciding how it is written.
enum class OutputKind {
  Missing,      // nothing yet (or a link to nothing): a new file
  Regular,      // a file, or a link that leads to one: replaced whole
  Stream,       // standard output ("-"), a device or a FIFO: written as it is
  Unsupported,  // a directory, a socket: refused
};
OutputKind OutputKindOf(const std::string& path);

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
  // writes `keep` of them from `skip` on. SetStage gives it the stage, after
  // Open and before such frames come.
  void SetStage(FrameStage stage);
  bool WriteBeforeStage(const int16_t* stereo, size_t frames, StageNote note, size_t skip, size_t keep);
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // Hands each block of sound, as the file takes it (after the output stage,
  // at the file's rate), to `tee` as well, on the writer's thread. Set before
  // the sound comes; the tee must outlive the writing (Finish or Abandon).
  void SetTee(std::function<void(const int16_t* stereo, size_t frames)> tee) { tee_ = std::move(tee); }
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
    StageNote note;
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
  std::string renameTo_;  // what the complete file replaces: the target, or where its links lead
  int fd_ = -1;
  bool toStdout_ = false;
  bool direct_ = false;  // standard output, a device or a FIFO: no temporary file
  bool seekable_ = false;
  void* encoded_ = nullptr;    // the sound library's file, for the formats other than WAV
  void* resampler_ = nullptr;  // for rates other than the card's
  uint64_t frames_ = 0;
  uint64_t dataBytes_ = 0;  // WAV: sound bytes written or skipped
  uint64_t holeEnd_ = 0;    // WAV: the file's end after skipped silence
  uint64_t outFrames_ = 0;  // frames written at the output's rate
  uint64_t writebackFrom_ = 0;  // the file's end at the last sync
  std::vector<int16_t> block_;
  std::vector<Segment> segments_;
  FrameStage stage_;
  std::vector<float> in_, out_;
  std::vector<int16_t> converted_;
  std::function<void(const int16_t*, size_t)> tee_;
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

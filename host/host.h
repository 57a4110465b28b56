// The hosts of the virtual PC: the command line of the two programs, the
// window host (SDL2), the headless host with its recorders, and the module
// player's own host program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace hx {

// ---------------------------------------------------------------- halvex

struct HalvexOptions {
  bool gusNone = false;
  uint16_t gusBase = 0x220;
  bool headless = false;
  std::string dir = ".";
  std::string record;           // empty: no recording
  bool video = false;
  std::vector<std::string> stillTimes;  // as typed, in seconds
  bool stillScenes = false;
  bool exitAtEnd = false;
  bool lowPass = true;
  bool help = false;
  std::vector<std::string> dosArguments;
  // For tests of the window host, not on the command line: run without
  // pacing, and act as if the window were closed at that frame (0: never).
  bool unpaced = false;
  uint64_t closeAtFrame = 0;
};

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

// The whole program: arguments without the program name.
int HalvexMain(const std::vector<std::string>& args);

// ---------------------------------------------------------------- several machines

// Gives the machine a player of its own: a player state made current with the
// machine and released with it. Returns false when memory runs out.
bool GiveOwnPlayer(vpc::Machine& machine);

// ---------------------------------------------------------------- halvex-play

int HalvexPlayMain(const std::vector<std::string>& args);

// ---------------------------------------------------------------- recorders

// Writes an RGB picture as PNG. Returns false with a message on failure.
bool WritePng(const std::string& path, int width, int height, const uint8_t* rgb, std::string& error);
// Reads a PNG back as 8-bit RGB (for tests and tools).
bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb);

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
  bool Put(const int16_t* samples, size_t frames);
  bool PutBytes(const void* data, size_t bytes);
  bool Fail(const std::string& message);
  void Release();

  static constexpr size_t kBlockFrames = 65536;
  SoundFileOptions options_;
  std::string path_;      // the target
  std::string tempPath_;  // where it is written until complete
  int fd_ = -1;
  bool toStdout_ = false;
  bool seekable_ = false;
  void* flac_ = nullptr;       // the encoder's file, for FLAC
  void* resampler_ = nullptr;  // for rates other than the card's
  uint64_t frames_ = 0;
  uint64_t dataBytes_ = 0;     // WAV: sound bytes written or skipped
  uint64_t holeEnd_ = 0;       // WAV: the file's end after skipped silence
  uint64_t outFrames_ = 0;     // frames written at the output's rate
  std::vector<int16_t> block_;
  std::vector<float> in_, out_;
  std::vector<int16_t> converted_;
  std::string error_;
};

// Frames scaled to 640 x 480, into ffmpeg (MP4) when it is installed, else
// into a Y4M file.
class VideoRecorder {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  VideoRecorder() = default;
  ~VideoRecorder();
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;
  // dir: the recording folder; writes video.mp4 or video.y4m there.
  bool Open(const std::string& dir, bool allowFfmpeg, std::string& error);
  bool Write(const vpc::Frame& frame);
  bool Close(std::string& error);
  // Closes and, for MP4, joins the pictures with the sound track.
  bool Finish(const std::string& soundTrack, std::string& error);
  const std::string& Path() const { return path_; }

 private:
  std::FILE* out_ = nullptr;
  int child_ = -1;  // ffmpeg's process id
  bool y4m_ = false;
  std::string path_;
  std::string framesPath_;  // MP4: the pictures before the sound joins them
  std::vector<uint8_t> scaled_;
  std::vector<uint8_t> planes_;
};

// Scales a frame to w x h (nearest neighbour), RGB.
void ScaleFrame(const vpc::Frame& frame, int w, int h, std::vector<uint8_t>& out);
// Looks for an executable on the PATH.
bool FindOnPath(const std::string& name);

}  // namespace hx

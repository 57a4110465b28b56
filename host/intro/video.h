// The video of a recording: into ffmpeg (MP4) when it is installed, as
// frames of kStreamWidth x kStreamHeight in the encoder's own pixel format
// (4:2:0 YUV) shown at 4:3, encoded with a fast preset; else into a Y4M file
// of frames scaled to 640 x 480.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "machine/gus.h"
#include "machine/vga.h"

namespace hx {

class VideoRecorder {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  // The encoder's frames: the card's 320 graphics columns doubled (the text
  // screen's 720 taken to 640, a cell's ninth column left out) by its 400
  // scan lines.
  static constexpr int kStreamWidth = 320;
  static constexpr int kStreamHeight = 200;
  VideoRecorder() = default;
  ~VideoRecorder();
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;
  // dir: the recording folder; writes video.mp4 or video.y4m there.
  bool Open(const std::string& dir, bool allowFfmpeg, std::string& error);
  bool Write(const vpc::Frame& frame);
  // The last frame written, once more (a picture that did not change).
  bool WriteAgain();
  // Ends the pictures; a Y4M file takes its name now (or is removed when
  // something failed).
  bool Close(std::string& error);
  // The card's sound at its own rate, for an MP4: encoded as it comes,
  // beside the pictures (from the sound file's writer thread). False when
  // the sound cannot go this way; Finish then encodes the sound file.
  bool WriteSound(const int16_t* stereo, size_t frames);
  bool TakesSound() const { return soundOut_ != nullptr; }
  // Closes and, for MP4, joins the pictures with the sound track (the one
  // written with WriteSound, or else `soundTrack`'s), the sound as long as
  // the pictures.
  bool Finish(const std::string& soundTrack, std::string& error);
  const std::string& Path() const { return path_; }
  // A frame as the encoder takes it: kStreamWidth x kStreamHeight, 4:2:0
  // YUV (BT.601, studio range), the Y plane and then U and V.
  static void StreamFrame(const vpc::Frame& frame, std::vector<uint8_t>& out);

 private:
  std::FILE* out_ = nullptr;
  int child_ = -1;  // ffmpeg's process id
  bool y4m_ = false;
  bool haveLast_ = false;
  std::string path_;
  std::string partPath_;    // Y4M: the file while it is written
  std::string framesPath_;  // MP4: the pictures before the sound joins them
  bool discard_ = false;
  std::vector<uint8_t> scaled_;
  std::vector<uint8_t> planes_;
  std::vector<uint8_t> source_;  // Y4M: the frame's pixels converted
  uint64_t frames_ = 0;          // pictures written
  // MP4: the sound track's encoder, fed as the sound comes.
  bool EndSoundTrack();
  std::mutex soundLock_;
  std::FILE* soundOut_ = nullptr;
  pid_t soundChild_ = -1;
  std::string soundPath_;
  uint64_t soundFrames_ = 0;
};

// Looks for an executable on the PATH.
bool FindOnPath(const std::string& name);

}  // namespace hx

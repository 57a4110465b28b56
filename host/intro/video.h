// The video of a recording: frames scaled to 640 x 480, into ffmpeg (MP4)
// when it is installed, else into a Y4M file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "machine/vga.h"

namespace hx {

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
  // The last frame written, once more (a picture that did not change).
  bool WriteAgain();
  // Ends the pictures; a Y4M file takes its name now (or is removed when
  // something failed).
  bool Close(std::string& error);
  // Closes and, for MP4, joins the pictures with the sound track.
  bool Finish(const std::string& soundTrack, std::string& error);
  const std::string& Path() const { return path_; }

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
};

// Looks for an executable on the PATH.
bool FindOnPath(const std::string& name);

}  // namespace hx

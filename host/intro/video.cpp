// The video recorder: raw frames into ffmpeg, or a Y4M file without it.
#include "host/intro/video.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/common/pictures.h"

namespace hx {

bool FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  const char* p = path;
  for (;;) {
    const char* end = std::strchr(p, ':');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    std::filesystem::path dir = n ? std::filesystem::path(std::string_view(p, n)) : std::filesystem::path(".");
    if (access((dir / name).c_str(), X_OK) == 0) return true;
    if (!end) return false;
    p = end + 1;
  }
}

void VideoRecorder::StreamFrame(const vpc::Frame& frame, std::vector<uint8_t>& out) {
  constexpr int w = kStreamWidth, h = kStreamHeight;
  out.resize(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* yPlane = out.data();
  uint8_t* uPlane = yPlane + w * h;
  uint8_t* vPlane = uPlane + w * h / 4;
  static const uint8_t black[3] = {0, 0, 0};
  int sw = frame.width, sh = frame.height;
  const uint8_t* rgb = frame.rgb.data();
  if (sw <= 0 || sh <= 0 || frame.rgb.size() < static_cast<size_t>(sw) * static_cast<size_t>(sh) * 3) {
    sw = sh = 1;
    rgb = black;
  }
  // Each stream column's source column: the 320 graphics columns twice
  // each; the text screen's 9-pixel cells without their ninth column.
  const bool cells = sw == w / 8 * 9;  // the text screen: 80 cells of 9 pixels
  int columns[w];
  for (int x = 0; x < w; ++x)
    columns[x] = cells ? x / 8 * 9 + x % 8 : static_cast<int>(static_cast<int64_t>(x) * sw / w);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = rgb + static_cast<size_t>(static_cast<int64_t>(y) * sh / h) * static_cast<size_t>(sw) * 3;
    uint8_t* yRow = yPlane + y * w;
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = row + columns[x] * 3;
      // BT.601, studio range.
      yRow[x] = static_cast<uint8_t>(16 + ((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8));
    }
    if (y % 2 != 0) continue;
    uint8_t* uRow = uPlane + y / 2 * (w / 2);
    uint8_t* vRow = vPlane + y / 2 * (w / 2);
    for (int x = 0; x < w / 2; ++x) {
      const uint8_t* p = row + columns[2 * x] * 3;
      uRow[x] = static_cast<uint8_t>(128 + ((-38 * p[0] - 74 * p[1] + 112 * p[2] + 128) >> 8));
      vRow[x] = static_cast<uint8_t>(128 + ((112 * p[0] - 94 * p[1] - 18 * p[2] + 128) >> 8));
    }
  }
}

namespace {
bool Reap(pid_t& child);
}  // namespace

// A recorder dropped without Close or Finish leaves nothing behind.
VideoRecorder::~VideoRecorder() {
  std::string ignored;
  discard_ = true;
  Close(ignored);
  std::error_code ec;
  if (!framesPath_.empty()) std::filesystem::remove(framesPath_, ec);
  if (soundOut_) std::fclose(soundOut_);
  soundOut_ = nullptr;
  Reap(soundChild_);
  if (!soundPath_.empty()) std::filesystem::remove(soundPath_, ec);
}

namespace {

// A name beside the target for the file while it is written.
std::string PartName(const std::filesystem::path& dir, const std::string& stem, const std::string& extension) {
  return (dir / (stem + ".part-" + std::to_string(getpid()) + extension)).string();
}

}  // namespace

namespace {

// Starts ffmpeg with `args` (no shell: a path is one argument), reading its
// standard input from a pipe; its output discarded. The pipe's writing end
// and the process, or false.
bool StartFfmpeg(const std::vector<std::string>& args, std::FILE*& out, pid_t& child, std::string& error) {
  // Neither end passes to another child: each encoder sees its input end
  // when this program closes it.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
    return false;
  }
  std::vector<const char*> argv{"ffmpeg"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // Its own process group: Ctrl-C at the terminal reaches only halvex,
    // which then ends the video properly.
    setpgid(0, 0);
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) dup2(devnull, 1);
    execvp("ffmpeg", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(fds[0]);
#ifdef F_SETPIPE_SZ
  // Room in the pipe for several frames: neither side waits for the other
  // on every frame.
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
#endif
  out = fdopen(fds[1], "wb");
  if (!out) {
    close(fds[1]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    error = "cannot talk to ffmpeg";
    return false;
  }
  child = pid;
  return true;
}

// Waits for a process; true when it ended well.
bool Reap(pid_t& child) {
  if (child <= 0) return true;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  child = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool VideoRecorder::Open(const std::string& dir, bool allowFfmpeg, std::string& error) {
  scaled_.clear();
  frames_ = soundFrames_ = 0;
  if (allowFfmpeg && FindOnPath("ffmpeg")) {
    // A failing encoder shows as a write error, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    path_ = (std::filesystem::path(dir) / "video.mp4").string();
    // The pictures first; the sound track joins them at the end.
    framesPath_ = PartName(dir, "video-pictures", ".mp4");
    // The frames come as the encoder takes them (no conversion on its side);
    // a fast preset with few threads keeps its time and memory small, and
    // the picture is shown at 4:3.
    const std::string size = std::to_string(kStreamWidth) + "x" + std::to_string(kStreamHeight);
    if (!StartFfmpeg({"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                      "-s", size, "-framerate", "70086/1000", "-i", "pipe:0", "-c:v", "libx264", "-preset",
                      "ultrafast", "-tune", "animation", "-crf", "20", "-threads", "2", "-vf", "setdar=4/3",
                      "-pix_fmt", "yuv420p", framesPath_},
                     out_, child_, error))
      return false;
    y4m_ = false;
    // The sound track is encoded as it comes, beside the pictures; without
    // it, the end encodes the sound file.
    soundPath_ = PartName(dir, "video-sound", ".m4a");
    std::string ignored;
    if (std::endian::native != std::endian::little ||
        !StartFfmpeg({"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "s16le", "-ar",
                      std::to_string(vpc::Gus::kOutputRate), "-ac", "2", "-i", "pipe:0", "-c:a", "aac", "-aac_coder",
                      "fast", "-b:a", "192k", soundPath_},
                     soundOut_, soundChild_, ignored))
      soundPath_.clear();
    return true;
  }
  path_ = (std::filesystem::path(dir) / "video.y4m").string();
  partPath_ = PartName(dir, "video", ".y4m");
  out_ = std::fopen(partPath_.c_str(), "wb");
  if (!out_) {
    error = path_ + ": " + std::strerror(errno);
    return false;
  }
  y4m_ = true;
  std::fprintf(out_, "YUV4MPEG2 W%d H%d F70086:1000 Ip A1:1 C444\n", kWidth, kHeight);
  return true;
}

bool VideoRecorder::Write(const vpc::Frame& frame) {
  if (!out_) return false;
  if (!y4m_) {
    StreamFrame(frame, scaled_);
    haveLast_ = true;
    ++frames_;
    return std::fwrite(scaled_.data(), 1, scaled_.size(), out_) == scaled_.size();
  }
  // Each pixel is converted at the frame's own size and then picked the way
  // ScaleFrame picks it: the same bytes as converting the scaled picture,
  // for a fraction of the work.
  static const uint8_t black[3] = {0, 0, 0};
  int sw = frame.width, sh = frame.height;
  const uint8_t* rgb = frame.rgb.data();
  if (sw <= 0 || sh <= 0 || frame.rgb.size() < static_cast<size_t>(sw) * static_cast<size_t>(sh) * 3) {
    sw = sh = 1;
    rgb = black;
  }
  const size_t sn = static_cast<size_t>(sw) * static_cast<size_t>(sh);
  source_.resize(sn * 3);
  uint8_t* sy = source_.data();
  uint8_t* su = sy + sn;
  uint8_t* sv = su + sn;
  for (size_t i = 0; i < sn; ++i) {
    int r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
    // BT.601, studio range.
    sy[i] = static_cast<uint8_t>(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8));
    su[i] = static_cast<uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
    sv[i] = static_cast<uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
  }
  const size_t n = static_cast<size_t>(kWidth) * kHeight;
  planes_.resize(n * 3);
  int columns[kWidth];
  for (int x = 0; x < kWidth; ++x) columns[x] = static_cast<int>(static_cast<int64_t>(x) * sw / kWidth);
  int previous = -1;
  for (int y = 0; y < kHeight; ++y) {
    int row = static_cast<int>(static_cast<int64_t>(y) * sh / kHeight);
    for (int plane = 0; plane < 3; ++plane) {
      uint8_t* dst = planes_.data() + n * static_cast<size_t>(plane) + static_cast<size_t>(y) * kWidth;
      if (row == previous) {
        std::memcpy(dst, dst - kWidth, kWidth);
        continue;
      }
      const uint8_t* src =
          source_.data() + sn * static_cast<size_t>(plane) + static_cast<size_t>(row) * static_cast<size_t>(sw);
      if (sw * 2 == kWidth) {
        for (int x = 0; x < sw; ++x) dst[2 * x] = dst[2 * x + 1] = src[x];
      } else {
        for (int x = 0; x < kWidth; ++x) dst[x] = src[columns[x]];
      }
    }
    previous = row;
  }
  haveLast_ = true;
  std::fputs("FRAME\n", out_);
  return std::fwrite(planes_.data(), 1, planes_.size(), out_) == planes_.size();
}

bool VideoRecorder::WriteAgain() {
  if (!out_ || !haveLast_) return false;
  ++frames_;
  if (!y4m_) return std::fwrite(scaled_.data(), 1, scaled_.size(), out_) == scaled_.size();
  std::fputs("FRAME\n", out_);
  return std::fwrite(planes_.data(), 1, planes_.size(), out_) == planes_.size();
}

bool VideoRecorder::WriteSound(const int16_t* stereo, size_t frames) {
  std::lock_guard<std::mutex> hold(soundLock_);
  if (!soundOut_) return false;
  if (std::fwrite(stereo, 4, frames, soundOut_) != frames) {
    // The end encodes the sound file instead.
    std::fclose(soundOut_);
    soundOut_ = nullptr;
    Reap(soundChild_);
    std::error_code ec;
    std::filesystem::remove(soundPath_, ec);
    soundPath_.clear();
    return false;
  }
  soundFrames_ += frames;
  return true;
}

// The sound track encoded beside the pictures, as long as the pictures (the
// hold of the closing screen in silence): true when it is complete.
bool VideoRecorder::EndSoundTrack() {
  std::lock_guard<std::mutex> hold(soundLock_);
  if (!soundOut_) return false;
  const uint64_t due = static_cast<uint64_t>(static_cast<double>(frames_) * 1000.0 / 70086.0 * vpc::Gus::kOutputRate + 0.5);
  static const int16_t zeros[2 * 1024] = {};
  bool ok = true;
  while (ok && soundFrames_ < due) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(1024, due - soundFrames_));
    ok = std::fwrite(zeros, 4, n, soundOut_) == n;
    soundFrames_ += n;
  }
  ok = std::fclose(soundOut_) == 0 && ok;
  soundOut_ = nullptr;
  ok = Reap(soundChild_) && ok;
  return ok;
}

namespace {

// Runs ffmpeg with the given arguments (no shell), its output discarded.
bool RunFfmpeg(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"ffmpeg"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
    }
    execvp("ffmpeg", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool VideoRecorder::Finish(const std::string& soundTrack, std::string& error) {
  if (!Close(error)) return false;
  if (framesPath_.empty()) return true;
  std::error_code ec;
  const std::string joinedPath = PartName(std::filesystem::path(path_).parent_path(), "video", ".mp4");
  // The sound encoded beside the pictures is only copied in; without it the
  // sound file is encoded now. Either way it is as long as the pictures.
  bool joined = !soundPath_.empty() && EndSoundTrack() &&
                RunFfmpeg({"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", framesPath_, "-i", soundPath_,
                           "-c", "copy", joinedPath});
  if (!soundPath_.empty()) {
    std::filesystem::remove(soundPath_, ec);
    soundPath_.clear();
  }
  if (!joined)
    joined = !soundTrack.empty() &&
             RunFfmpeg({"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", framesPath_, "-i", soundTrack,
                        "-c:v", "copy", "-c:a", "aac", "-aac_coder", "fast", "-b:a", "192k", "-af", "apad",
                        "-shortest", joinedPath});
  if (joined) {
    std::filesystem::rename(joinedPath, path_, ec);
    if (ec) {
      std::filesystem::remove(joinedPath, ec);
      error = path_ + ": " + ec.message();
      return false;
    }
    std::filesystem::remove(framesPath_, ec);
  } else {
    std::filesystem::remove(joinedPath, ec);
    // Keep the pictures alone.
    std::filesystem::rename(framesPath_, path_, ec);
    if (ec) {
      error = path_ + ": " + ec.message();
      return false;
    }
  }
  framesPath_.clear();
  return true;
}

bool VideoRecorder::Close(std::string& error) {
  bool ok = true;
  if (out_) {
    if (std::fflush(out_) != 0 || std::ferror(out_)) {
      error = path_ + ": " + std::strerror(errno);
      ok = false;
    }
    if (std::fclose(out_) != 0 && ok) {
      error = path_ + ": " + std::strerror(errno);
      ok = false;
    }
    out_ = nullptr;
  }
  if (child_ > 0 && !Reap(child_)) {
    if (ok) error = path_ + ": ffmpeg failed";
    ok = false;
  }
  std::error_code ec;
  if (!partPath_.empty()) {
    // The Y4M file: complete under its own name, or gone.
    if (ok && !discard_) {
      std::filesystem::rename(partPath_, path_, ec);
      if (ec) {
        error = path_ + ": " + ec.message();
        ok = false;
      }
    }
    if (!ok || discard_) std::filesystem::remove(partPath_, ec);
    partPath_.clear();
  }
  if (!ok && !framesPath_.empty()) {
    std::filesystem::remove(framesPath_, ec);
    framesPath_.clear();
  }
  return ok;
}

}  // namespace hx

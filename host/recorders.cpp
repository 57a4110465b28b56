// Recorders: PNG pictures and the video (the sound track: sound_file.cpp).
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/host.h"

namespace hx {

// ---------------------------------------------------------------- PNG

bool WritePng(const std::string& path, int width, int height, const uint8_t* rgb, std::string& error) {
  if (width <= 0 || height <= 0 || rgb == nullptr) {
    error = path + ": empty picture";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    error = path + ": out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    error = path + ": cannot write the picture";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * static_cast<size_t>(width) * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  rgb.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return true;
}

// ---------------------------------------------------------------- video

void ScaleFrame(const vpc::Frame& frame, int w, int h, std::vector<uint8_t>& out) {
  out.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.rgb.size() < static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 3)
    return;
  for (int y = 0; y < h; ++y) {
    int sy = static_cast<int>(static_cast<int64_t>(y) * frame.height / h);
    const uint8_t* row = frame.rgb.data() + static_cast<size_t>(sy) * static_cast<size_t>(frame.width) * 3;
    uint8_t* dst = out.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    for (int x = 0; x < w; ++x) {
      int sx = static_cast<int>(static_cast<int64_t>(x) * frame.width / w);
      std::memcpy(dst + x * 3, row + sx * 3, 3);
    }
  }
}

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

VideoRecorder::~VideoRecorder() {
  std::string ignored;
  Close(ignored);
}

bool VideoRecorder::Open(const std::string& dir, bool allowFfmpeg, std::string& error) {
  scaled_.clear();
  if (allowFfmpeg && FindOnPath("ffmpeg")) {
    // A failing encoder shows as a write error, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    path_ = (std::filesystem::path(dir) / "video.mp4").string();
    // The pictures first; the sound track joins them at the end.
    framesPath_ = (std::filesystem::path(dir) / "video-pictures.mp4").string();
    int fds[2];
    if (pipe(fds) != 0) {
      error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
      return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
      return false;
    }
    if (pid == 0) {
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) dup2(devnull, 1);
      // The output path goes to ffmpeg as one argument: no shell sees it.
      const char* argv[] = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                            "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "640x480",
                            "-framerate", "70086/1000", "-i", "pipe:0", "-pix_fmt", "yuv420p",
                            framesPath_.c_str(), nullptr};
      execvp("ffmpeg", const_cast<char* const*>(argv));
      _exit(127);
    }
    close(fds[0]);
    out_ = fdopen(fds[1], "wb");
    if (!out_) {
      close(fds[1]);
      error = "cannot talk to ffmpeg";
      return false;
    }
    child_ = pid;
    y4m_ = false;
    return true;
  }
  path_ = (std::filesystem::path(dir) / "video.y4m").string();
  out_ = std::fopen(path_.c_str(), "wb");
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
  ScaleFrame(frame, kWidth, kHeight, scaled_);
  if (!y4m_) return std::fwrite(scaled_.data(), 1, scaled_.size(), out_) == scaled_.size();
  const size_t n = static_cast<size_t>(kWidth) * kHeight;
  planes_.resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    int r = scaled_[i * 3], g = scaled_[i * 3 + 1], b = scaled_[i * 3 + 2];
    // BT.601, studio range.
    planes_[i] = static_cast<uint8_t>(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8));
    planes_[n + i] = static_cast<uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
    planes_[2 * n + i] = static_cast<uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
  }
  std::fputs("FRAME\n", out_);
  return std::fwrite(planes_.data(), 1, planes_.size(), out_) == planes_.size();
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
  bool joined = !soundTrack.empty() &&
                RunFfmpeg({"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", framesPath_, "-i", soundTrack,
                           "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", path_});
  if (joined) {
    std::filesystem::remove(framesPath_, ec);
  } else {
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
    if (std::fclose(out_) != 0) {
      error = path_ + ": " + std::strerror(errno);
      ok = false;
    }
    out_ = nullptr;
  }
  if (child_ > 0) {
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      error = path_ + ": ffmpeg failed";
      ok = false;
    }
    child_ = -1;
  }
  return ok;
}

}  // namespace hx

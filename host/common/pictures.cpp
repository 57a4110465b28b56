// PNG files.
#include "host/common/pictures.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <vector>

namespace hx {

// ---------------------------------------------------------------- PNG

namespace {

// The encoder proper; the caller owns the file.
bool EncodePng(std::FILE* f, PictureRows& rows) {
  const int width = rows.Width();
  const int height = rows.Height();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rows.Row(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}


}  // namespace

bool WritePng(const std::string& path, int width, int height, const uint8_t* rgb, std::string& error) {
  if (width <= 0 || height <= 0 || rgb == nullptr) {
    error = path + ": empty picture";
    return false;
  }
  WholePicture rows(rgb, width, height);
  return WritePng(path, rows, error);
}

bool WritePng(const std::string& path, PictureRows& rows, std::string& error) {
  if (rows.Width() <= 0 || rows.Height() <= 0) {
    error = path + ": empty picture";
    return false;
  }
  std::filesystem::path target(path);
  std::error_code typeError;
  std::filesystem::file_status existing = std::filesystem::symlink_status(target, typeError);
  if (std::filesystem::exists(existing) && !std::filesystem::is_regular_file(existing)) {
    error = path + ": not a plain file, left as it is";
    return false;
  }
  std::filesystem::path temporary = target;
  temporary += ".part-" + std::to_string(getpid());
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bool encoded = EncodePng(f, rows);
  int writeErrno = std::ferror(f) ? errno : 0;
  bool flushed = std::fflush(f) == 0;
  if (!flushed && writeErrno == 0) writeErrno = errno;
  bool closed = std::fclose(f) == 0;
  if (!closed && writeErrno == 0) writeErrno = errno;
  std::error_code ec;
  if (!encoded || !flushed || !closed) {
    std::filesystem::remove(temporary, ec);
    error = path + ": " + (writeErrno ? std::strerror(writeErrno) : "cannot write the picture");
    return false;
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    error = path + ": " + ec.message();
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

}  // namespace hx

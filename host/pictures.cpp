// PNG files.
#include "host/pictures.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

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

// The encoder proper; the caller owns the file. Eight-bit RGB, not
// interlaced. Each row goes out with the filter whose bytes, taken as
// signed, add up to the least (the first of equals in the order none, sub,
// up, average, Paeth); the rows are deflated at level 3 with the strategy
// for filtered data, and the stream goes out in chunks of 8 KiB.
constexpr size_t kChunkBytes = 8192;
constexpr int kCompressionLevel = 3;
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
constexpr size_t kPixelBytes = 3;
// Streams this short get a smaller window, and their header says so.
constexpr size_t kSmallStream = 16384;

enum RowFilter : uint8_t { kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth, kFilterCount };

void PutBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

class PngOut {
 public:
  explicit PngOut(std::FILE* f) : f_(f) {}
  bool Ok() const { return ok_; }
  void Put(const void* data, size_t n) {
    if (ok_ && n > 0 && std::fwrite(data, 1, n, f_) != n) ok_ = false;
  }
  void Chunk(const char* type, const uint8_t* data, size_t n) {
    uint8_t head[8];
    PutBig32(head, static_cast<uint32_t>(n));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    if (n > 0) crc = crc32(crc, data, static_cast<uInt>(n));
    uint8_t tail[4];
    PutBig32(tail, static_cast<uint32_t>(crc));
    Put(head, sizeof head);
    Put(data, n);
    Put(tail, sizeof tail);
  }

 private:
  std::FILE* f_;
  bool ok_ = true;
};

// The size of a filtered row: its bytes taken as signed, without their signs.
uint32_t FilteredSize(const uint8_t* __restrict p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int v = static_cast<int8_t>(p[i]);
    sum += static_cast<uint32_t>(v < 0 ? -v : v);
  }
  return sum;
}

// The row under each filter, after its filter byte; `prior` is the row
// above (zeros above the first).
void FilterRow(const uint8_t* __restrict row, const uint8_t* __restrict prior, size_t n, uint8_t* __restrict sub,
               uint8_t* __restrict up, uint8_t* __restrict average, uint8_t* __restrict paeth) {
  const size_t b = kPixelBytes < n ? kPixelBytes : n;
  for (size_t i = 0; i < b; ++i) {
    sub[i] = row[i];
    average[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
    paeth[i] = static_cast<uint8_t>(row[i] - prior[i]);
  }
  for (size_t i = 0; i < n; ++i) up[i] = static_cast<uint8_t>(row[i] - prior[i]);
  for (size_t i = b; i < n; ++i) sub[i] = static_cast<uint8_t>(row[i] - row[i - b]);
  for (size_t i = b; i < n; ++i) average[i] = static_cast<uint8_t>(row[i] - ((row[i - b] + prior[i]) >> 1));
  for (size_t i = b; i < n; ++i) {
    // The Paeth predictor: of left, above and above-left the one nearest
    // to left + above - above-left, in that order on ties.
    const int a = row[i - b];
    const int u = prior[i];
    const int c = prior[i - b];
    const int pa = std::abs(u - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + u - 2 * c);
    const int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? u : c);
    paeth[i] = static_cast<uint8_t>(row[i] - predicted);
  }
}

// The zlib header of a short stream names the smallest window that holds it.
void NarrowWindowInHeader(uint8_t* stream, size_t imageBytes) {
  const uint8_t cmf = stream[0];
  if ((cmf & 0x0F) != Z_DEFLATED || (cmf & 0xF0) > 0x70) return;
  unsigned info = cmf >> 4;
  size_t half = size_t{1} << (info + 7);
  while (imageBytes <= half && info > 0) {
    --info;
    half >>= 1;
  }
  const uint8_t narrowed = static_cast<uint8_t>((info << 4) | Z_DEFLATED);
  if (narrowed == cmf) return;
  stream[0] = narrowed;
  stream[1] &= 0xE0;
  stream[1] = static_cast<uint8_t>(stream[1] + 0x1F - ((narrowed << 8) + stream[1]) % 0x1F);
}

// A compressor and the row buffers, kept by each thread that writes
// pictures from one to the next (a recorder's workers write many).
struct PngWork {
  z_stream z{};
  int windowBits = 0;  // of the compressor set up; 0: none
  std::vector<uint8_t> rows;
  std::vector<uint8_t> prior;
  std::vector<uint8_t> chunk;
  PngWork() = default;
  PngWork(const PngWork&) = delete;
  PngWork& operator=(const PngWork&) = delete;
  ~PngWork() {
    if (windowBits) deflateEnd(&z);
  }
  // A compressor at its start, with that window.
  bool Start(int bits) {
    if (windowBits == bits) return deflateReset(&z) == Z_OK;
    if (windowBits) deflateEnd(&z);
    windowBits = 0;
    z = z_stream{};
    if (deflateInit2(&z, kCompressionLevel, Z_DEFLATED, bits, kMemoryLevel, Z_FILTERED) != Z_OK) return false;
    windowBits = bits;
    return true;
  }
};

bool EncodePng(std::FILE* f, PictureRows& rows) {
  const int width = rows.Width();
  const int height = rows.Height();
  const size_t rowBytes = static_cast<size_t>(width) * kPixelBytes;
  const size_t imageBytes = (rowBytes + 1) * static_cast<size_t>(height);
  PngOut out(f);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.Put(kSignature, sizeof kSignature);
  uint8_t header[13];
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header + 4, static_cast<uint32_t>(height));
  header[8] = 8;   // bits a component
  header[9] = 2;   // RGB
  header[10] = 0;  // deflate
  header[11] = 0;  // the five filters
  header[12] = 0;  // not interlaced
  out.Chunk("IHDR", header, sizeof header);

  int windowBits = kWindowBits;
  if (imageBytes <= kSmallStream) {
    size_t half = size_t{1} << (windowBits - 1);
    while (imageBytes + 262 <= half) {
      half >>= 1;
      --windowBits;
    }
  }
  thread_local PngWork work;
  if (!work.Start(windowBits)) return false;
  z_stream& z = work.z;
  // Filters that cannot differ from others on a picture one pixel wide or
  // high are not tried; of the rest only the average can win there.
  const bool tryAverage = width > 1 && height > 1;
  work.rows.assign(rowBytes * (kFilterCount + 1) + kFilterCount, 0);
  std::vector<uint8_t>& prior = work.prior;
  prior.assign(rowBytes, 0);
  uint8_t* filtered[kFilterCount];
  for (int k = 0; k < kFilterCount; ++k) filtered[k] = work.rows.data() + static_cast<size_t>(k) * (rowBytes + 1) + 1;
  std::vector<uint8_t>& chunk = work.chunk;
  chunk.assign(kChunkBytes, 0);
  bool first = true;
  bool ok = true;
  auto emit = [&](size_t n) {
    if (first && n >= 2) {
      if (imageBytes <= kSmallStream) NarrowWindowInHeader(chunk.data(), imageBytes);
      first = false;
    }
    out.Chunk("IDAT", chunk.data(), n);
  };
  auto deflateSome = [&](const uint8_t* data, size_t n, int flush) {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    for (;;) {
      if (z.avail_out == 0) {
        if (z.next_out) emit(kChunkBytes);
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(kChunkBytes);
      }
      const int r = deflate(&z, flush);
      if (r == Z_STREAM_END) return true;
      if (r != Z_OK && r != Z_BUF_ERROR) return false;
      if (flush == Z_NO_FLUSH && z.avail_in == 0 && z.avail_out > 0) return true;
    }
  };
  z.next_out = nullptr;
  z.avail_out = 0;
  for (int y = 0; y < height && ok; ++y) {
    const uint8_t* row = rows.Row(y);
    // None is the row itself.
    uint8_t* none = filtered[kFilterNone];
    std::memcpy(none, row, rowBytes);
    FilterRow(row, prior.data(), rowBytes, filtered[kFilterSub], filtered[kFilterUp], filtered[kFilterAverage],
              filtered[kFilterPaeth]);
    int best = kFilterNone;
    uint32_t least = FilteredSize(none, rowBytes);
    for (int k = kFilterSub; k < kFilterCount; ++k) {
      if (k == kFilterAverage && !tryAverage) continue;
      const uint32_t size = FilteredSize(filtered[k], rowBytes);
      if (size < least) {
        least = size;
        best = k;
      }
    }
    filtered[best][-1] = static_cast<uint8_t>(best);
    ok = deflateSome(filtered[best] - 1, rowBytes + 1, Z_NO_FLUSH);
    std::memcpy(prior.data(), row, rowBytes);
  }
  if (ok) ok = deflateSome(nullptr, 0, Z_FINISH);
  const size_t last = kChunkBytes - z.avail_out;
  if (!ok) return false;
  if (z.next_out && last > 0) emit(last);
  out.Chunk("IEND", nullptr, 0);
  return out.Ok();
}

// A picture held whole in memory.
class WholePicture final : public PictureRows {
 public:
  WholePicture(const uint8_t* rgb, int width, int height) : rgb_(rgb), width_(width), height_(height) {}
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  const uint8_t* Row(int y) override { return rgb_ + static_cast<size_t>(y) * static_cast<size_t>(width_) * 3; }

 private:
  const uint8_t* rgb_;
  int width_;
  int height_;
};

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

// The sound file: blocks of the card's output to WAV, RF64 or, through the
// sound library, FLAC, Ogg Vorbis, Opus or MP3, written under a temporary
// name and renamed when complete (or straight into a device or FIFO).
#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/common/sound_file.h"

namespace hx {

namespace {

constexpr int kFrameBytes = 4;  // 16-bit stereo
constexpr uint64_t kRiffLimit = 0xFFFFFFFFu;
constexpr size_t kPlainHeader = 44;
constexpr size_t kRoomyHeader = 80;  // with a 36-byte JUNK or ds64 chunk

// Fills a header little-endian, byte by byte.
struct HeaderBytes {
  uint8_t bytes[kRoomyHeader] = {};
  size_t size = 0;
  void Byte(uint8_t b) {
    if (size < sizeof bytes) bytes[size++] = b;
  }
  void U16(uint16_t v) {
    Byte(static_cast<uint8_t>(v));
    Byte(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Tag(const char* tag) {
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(tag[i]));
  }
};

// The sound library's messages without its own prefix: "No space left on
// device", as the system says it.
std::string LibraryMessage(const char* text) {
  std::string m = text ? text : "cannot write";
  const std::string prefix = "System error : ";
  if (m.rfind(prefix, 0) == 0) m.erase(0, prefix.size());
  while (!m.empty() && (m.back() == '.' || m.back() == '\n')) m.pop_back();
  return m;
}

}  // namespace

namespace {

struct FormatEntry {
  const char* name;
  const char* title;
  SoundFormat format;
  int libraryFormat;  // for the sound library; 0 for our own WAV writer
};

constexpr FormatEntry kFormats[] = {
    {"wav", "WAV", SoundFormat::Wav, 0},
    {"flac", "FLAC", SoundFormat::Flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"ogg", "Ogg Vorbis", SoundFormat::Ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"opus", "Opus", SoundFormat::Opus, SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {"mp3", "MP3", SoundFormat::Mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
};

constexpr int kLowestRate = 8000, kHighestRate = 192000;
constexpr int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
// MPEG-1, 2 and 2.5 layer III.
constexpr int kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

const FormatEntry& EntryOf(SoundFormat format) {
  for (const FormatEntry& e : kFormats)
    if (e.format == format) return e;
  return kFormats[0];
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Where a chain of symbolic links ends: the path itself when it is no link,
// else the last link's target (which may not exist yet).
bool FinalTarget(const std::string& path, std::string& target, std::string& error) {
  target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(target.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) {
      error = path + ": " + std::strerror(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    std::filesystem::path next(std::string(buf.data(), static_cast<size_t>(n)));
    if (next.is_relative()) next = std::filesystem::path(target).parent_path() / next;
    target = next.string();
  }
  error = path + ": " + std::strerror(ELOOP);
  return false;
}

}  // namespace

bool SoundFormatNamed(const std::string& name, SoundFormat& format) {
  const std::string lower = Lower(name);
  for (const FormatEntry& e : kFormats)
    if (lower == e.name) {
      format = e.format;
      return true;
    }
  return false;
}

const char* SoundFormatName(SoundFormat format) { return EntryOf(format).name; }

const char* SoundFormatTitle(SoundFormat format) { return EntryOf(format).title; }

std::string SoundFormatList() {
  std::string list;
  for (const FormatEntry& e : kFormats) list += (list.empty() ? "" : ", ") + std::string(e.name);
  return list;
}

bool SoundFormatFor(const std::string& path, SoundFormat& format) {
  const std::string name = std::filesystem::path(path).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    format = SoundFormat::Wav;
    return true;
  }
  return SoundFormatNamed(name.substr(dot + 1), format);
}

bool FormatTakesRate(SoundFormat format, int rate) {
  if (rate < kLowestRate || rate > kHighestRate) return false;
  switch (format) {
    case SoundFormat::Opus:
      return std::find(std::begin(kOpusRates), std::end(kOpusRates), rate) != std::end(kOpusRates);
    case SoundFormat::Mp3:
      return std::find(std::begin(kMp3Rates), std::end(kMp3Rates), rate) != std::end(kMp3Rates);
    case SoundFormat::Flac:
      // A frame's header holds any rate up to 65535 Hz, above that only
      // tens of hertz.
      return rate <= 65535 || rate % 10 == 0;
    default: return true;
  }
}

std::string RatesOf(SoundFormat format) {
  auto list = [](const int* first, const int* last) {
    std::string text;
    for (const int* r = first; r != last; ++r)
      text += (text.empty() ? "" : r + 1 == last ? " or " : ", ") + std::to_string(*r);
    return text;
  };
  switch (format) {
    case SoundFormat::Opus: return list(std::begin(kOpusRates), std::end(kOpusRates)) + " Hz";
    case SoundFormat::Mp3: return list(std::begin(kMp3Rates), std::end(kMp3Rates)) + " Hz";
    case SoundFormat::Flac: return "8000 to 65535 Hz, and above that to 192000 in tens of hertz";
    default: return "8000 to 192000 Hz";
  }
}

int RateFor(SoundFormat format) { return format == SoundFormat::Opus ? 48000 : kCardRate; }

OutputKind OutputKindOf(const std::string& path) {
  if (path == "-") return OutputKind::Stream;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return OutputKind::Missing;
  if (S_ISREG(st.st_mode)) return OutputKind::Regular;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) return OutputKind::Stream;
  return OutputKind::Unsupported;
}

std::vector<uint8_t> WavRecorder::WavHeader(uint64_t dataBytes, int rate, bool roomForRf64, bool streaming) {
  HeaderBytes h;
  const bool roomy = roomForRf64 && !streaming;
  const uint64_t riffBytes = (roomy ? kRoomyHeader : kPlainHeader) - 8 + dataBytes;
  const bool rf64 = roomy && riffBytes > kRiffLimit;
  h.Tag(rf64 ? "RF64" : "RIFF");
  h.U32(streaming || rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riffBytes));
  h.Tag("WAVE");
  if (roomy) {
    h.Tag(rf64 ? "ds64" : "JUNK");
    h.U32(28);
    if (rf64) {
      h.U64(riffBytes);
      h.U64(dataBytes);
      h.U64(dataBytes / kFrameBytes);
      h.U32(0);  // no table of other chunk sizes
    } else {
      for (int i = 0; i < 28; ++i) h.Byte(0);
    }
  }
  h.Tag("fmt ");
  h.U32(16);
  h.U16(1);  // PCM
  h.U16(2);  // stereo
  h.U32(static_cast<uint32_t>(rate));
  h.U32(static_cast<uint32_t>(rate) * kFrameBytes);
  h.U16(kFrameBytes);
  h.U16(16);
  h.Tag("data");
  h.U32(streaming || rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes));
  return std::vector<uint8_t>(h.bytes, h.bytes + h.size);
}

WavRecorder::~WavRecorder() { Abandon(); }

bool WavRecorder::Fail(const std::string& message) {
  if (!failed_.load(std::memory_order_acquire)) {
    error_ = message;
    failed_.store(true, std::memory_order_release);
  }
  return false;
}

bool WavRecorder::Open(const std::string& path, const SoundFileOptions& options, std::string& error) {
  Abandon();
  options_ = options;
  path_ = path;
  error_.clear();
  failed_.store(false);
  frames_ = dataBytes_ = holeEnd_ = outFrames_ = writebackFrom_ = 0;
  stage_ = nullptr;
  toStdout_ = path == "-";
  direct_ = toStdout_;
  if (!FormatTakesRate(options_.format, options_.rate)) {
    error = path + ": " + SoundFormatTitle(options_.format) + " holds " + RatesOf(options_.format) + ", not " +
            std::to_string(options_.rate) + " Hz";
    return false;
  }
  const OutputKind kind = OutputKindOf(path);
  if (toStdout_) {
    fd_ = STDOUT_FILENO;
    struct stat st;
    // A file opened for appending (`>>`) takes every write at its end, the
    // header's too: it is written as a stream.
    const int flags = fcntl(fd_, F_GETFL);
    seekable_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd_, 0, SEEK_CUR) == 0 && flags >= 0 &&
                (flags & O_APPEND) == 0;
  } else if (kind == OutputKind::Unsupported) {
    struct stat st;
    const bool dir = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    error = path + ": " + (dir ? std::strerror(EISDIR) : "not a regular file, a device or a FIFO");
    return false;
  } else if (kind == OutputKind::Stream) {
    // A device or a FIFO takes the sound as it comes: it cannot be renamed
    // over, and whoever reads it reads a stream.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    direct_ = true;
    seekable_ = false;
  } else {
    // A link is followed: its target is the file replaced.
    std::string target;
    if (!FinalTarget(path, target, error)) return false;
    renameTo_ = target;
    std::filesystem::path file(target);
    std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string hidden = ".";
    hidden += file.filename().string();
    hidden += ".XXXXXX";
    std::string temp = (dir / hidden).string();
    fd_ = mkstemp(temp.data());
    if (fd_ < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    tempPath_ = temp;
    // mkstemp's file is for its owner only; the finished file gets the
    // permissions any new file would.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    seekable_ = true;
  }
  if (options_.format != SoundFormat::Wav) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = options_.rate;
    info.channels = 2;
    info.format = EntryOf(options_.format).libraryFormat;
    SNDFILE* f = sf_open_fd(fd_, SFM_WRITE, &info, 0);
    if (!f) {
      error = path + ": " + LibraryMessage(sf_strerror(nullptr));
      Abandon();
      return false;
    }
    encoded_ = f;
  } else {
    std::vector<uint8_t> header = WavHeader(0, options_.rate, options_.mayBeHuge, !seekable_);
    if (!PutBytes(header.data(), header.size())) {
      error = path + ": " + error_;
      Abandon();
      return false;
    }
  }
  if (options_.rate != kCardRate) {
    int e = 0;
    resampler_ = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &e);
    if (!resampler_) {
      error = std::string("cannot convert the rate: ") + src_strerror(e);
      Abandon();
      return false;
    }
  }
  block_.clear();
  block_.reserve((kBlockFrames + kBlockSlack) * 2);
  return true;
}

bool WavRecorder::Write(const int16_t* stereo, size_t frames) {
  if (fd_ < 0 || failed_.load(std::memory_order_acquire)) return false;
  if (frames == 0) return true;
  block_.insert(block_.end(), stereo, stereo + frames * 2);
  frames_ += frames;
  if (block_.size() >= kBlockFrames * 2) return Submit();
  return true;
}

void WavRecorder::SetStage(FrameStage stage) {
  Flush();
  stage_ = std::move(stage);
}

bool WavRecorder::WriteBeforeStage(const int16_t* stereo, size_t frames, StageNote note, size_t skip,
                                   size_t keep) {
  if (fd_ < 0 || failed_.load(std::memory_order_acquire)) return false;
  if (frames == 0) return true;
  skip = std::min(skip, frames);
  keep = std::min(keep, frames - skip);
  block_.insert(block_.end(), stereo, stereo + frames * 2);
  frames_ += keep;
  // Runs of frames all written, or all passed over, make one segment.
  Segment* last = segments_.empty() ? nullptr : &segments_.back();
  const bool same = last && !note.restart && note.lowPass == last->note.lowPass;
  if (same && skip == 0 && keep == frames && last->skip + last->keep == last->frames) {
    last->frames += static_cast<uint32_t>(frames);
    last->keep += static_cast<uint32_t>(frames);
  } else if (same && keep == 0 && skip == frames && last->keep == 0 && last->skip == last->frames) {
    last->frames += static_cast<uint32_t>(frames);
    last->skip += static_cast<uint32_t>(frames);
  } else {
    segments_.push_back(
        Segment{static_cast<uint32_t>(frames), static_cast<uint32_t>(skip), static_cast<uint32_t>(keep), note});
  }
  if (block_.size() >= kBlockFrames * 2) return Submit();
  return true;
}

bool WavRecorder::WriteSilence(size_t frames) {
  if (fd_ < 0 || failed_.load(std::memory_order_acquire)) return false;
  if (options_.format == SoundFormat::Wav && seekable_ && !resampler_) {
    // Silence in a file is left as a hole: it reads as zeros and costs no
    // disk.
    if (!Flush()) return false;
    const uint64_t bytes = static_cast<uint64_t>(frames) * kFrameBytes;
    const uint64_t header = options_.mayBeHuge ? kRoomyHeader : kPlainHeader;
    if (!options_.mayBeHuge && header - 8 + dataBytes_ + bytes > kRiffLimit)
      return Fail("too long for a WAV file (4 GiB)");
    if (lseek(fd_, static_cast<off_t>(bytes), SEEK_CUR) < 0) return Fail(std::strerror(errno));
    dataBytes_ += bytes;
    holeEnd_ = dataBytes_;
    frames_ += frames;
    return true;
  }
  static const int16_t zeros[2 * 1024] = {};
  while (frames > 0) {
    size_t n = frames < 1024 ? frames : 1024;
    if (!Write(zeros, n)) return false;
    frames -= n;
  }
  return true;
}

// Hands the filled block to the writer; waits while the writer is
// kQueuedBlocks behind.
bool WavRecorder::Submit() {
  if (block_.empty() && segments_.empty()) return !failed_.load(std::memory_order_acquire);
  std::unique_lock<std::mutex> hold(lock_);
  if (!writer_.joinable()) {
    stop_ = false;
    writer_ = std::thread(&WavRecorder::WriterLoop, this);
  }
  changed_.wait(hold, [&] { return queue_.size() < kQueuedBlocks; });
  queue_.push_back(Block{std::move(block_), frames_, std::move(segments_)});
  segments_.clear();
  if (!spare_.empty()) {
    block_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    block_ = std::vector<int16_t>();
  }
  block_.clear();
  block_.reserve((kBlockFrames + kBlockSlack) * 2);
  hold.unlock();
  changed_.notify_all();
  return !failed_.load(std::memory_order_acquire);
}

// Waits until everything handed over is in the file.
void WavRecorder::Drain() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return queue_.empty() && !writing_; });
}

void WavRecorder::AskForSync() {
  {
    std::lock_guard<std::mutex> hold(syncLock_);
    if (!syncer_.joinable()) {
      syncStop_ = false;
      syncer_ = std::thread([this] {
        std::unique_lock<std::mutex> wait(syncLock_);
        for (;;) {
          syncChanged_.wait(wait, [&] { return syncStop_ || syncWanted_; });
          if (syncStop_) return;
          syncWanted_ = false;
          wait.unlock();
          fdatasync(fd_);  // errors come again at the closing sync
          wait.lock();
        }
      });
    }
    syncWanted_ = true;
  }
  syncChanged_.notify_one();
}

void WavRecorder::StopSyncer() {
  if (!syncer_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(syncLock_);
    syncStop_ = true;
    syncWanted_ = false;
  }
  syncChanged_.notify_one();
  syncer_.join();
}

void WavRecorder::StopWriter() {
  if (!writer_.joinable()) return;
  {
    // What is still queued is let go: a finished file was drained before.
    std::lock_guard<std::mutex> hold(lock_);
    queue_.clear();
    stop_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void WavRecorder::WriterLoop() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped, nothing left
    Block block = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    hold.unlock();
    // After a failure the rest is only let go.
    if (!failed_.load(std::memory_order_acquire)) WriteBlock(block);
    hold.lock();
    writing_ = false;
    block.samples.clear();
    spare_.push_back(std::move(block.samples));
    changed_.notify_all();
  }
}

// Everything written so far, in the file.
bool WavRecorder::Flush() {
  const bool ok = Submit();
  Drain();
  return ok && !failed_.load(std::memory_order_acquire);
}

// One block into the file (converted to the file's rate first when it
// differs); on the writer's thread, or on the caller's once the writer is
// idle.
bool WavRecorder::WriteBlock(Block& b) {
  std::vector<int16_t>& samples = b.samples;
  if (!b.segments.empty()) {
    // Through the output stage, and only what is to be written kept.
    int16_t* p = samples.data();
    int16_t* kept = samples.data();
    for (const Segment& g : b.segments) {
      if (stage_) stage_(p, g.frames, g.note);
      if (g.keep) std::memmove(kept, p + 2 * g.skip, 2 * g.keep * sizeof(int16_t));
      kept += 2 * g.keep;
      p += 2 * g.frames;
    }
    samples.resize(static_cast<size_t>(kept - samples.data()));
  }
  const size_t frames = samples.size() / 2;
  bool ok = true;
  if (resampler_) {
    auto* src = static_cast<SRC_STATE*>(resampler_);
    in_.resize(samples.size());
    src_short_to_float_array(samples.data(), in_.data(), static_cast<int>(samples.size()));
    const double ratio = static_cast<double>(options_.rate) / kCardRate;
    out_.resize(static_cast<size_t>(static_cast<double>(frames) * ratio + 64) * 2);
    SRC_DATA d{};
    d.data_in = in_.data();
    d.input_frames = static_cast<long>(frames);
    d.src_ratio = ratio;
    d.end_of_input = 0;
    while (ok && d.input_frames > 0) {
      d.data_out = out_.data();
      d.output_frames = static_cast<long>(out_.size() / 2);
      int e = src_process(src, &d);
      if (e != 0) {
        ok = Fail(std::string("cannot convert the rate: ") + src_strerror(e));
        break;
      }
      converted_.resize(static_cast<size_t>(d.output_frames_gen) * 2);
      src_float_to_short_array(out_.data(), converted_.data(), static_cast<int>(converted_.size()));
      ok = Put(converted_.data(), static_cast<size_t>(d.output_frames_gen), b.framesAfter);
      d.data_in += d.input_frames_used * 2;
      d.input_frames -= d.input_frames_used;
      if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
    }
  } else {
    ok = Put(samples.data(), frames, b.framesAfter);
  }
#ifdef __linux__
  // What is written goes to the disk as the render goes on (a third
  // thread syncs, so that neither the sound nor the writer waits for the
  // disk), and the closing sync has little left to wait for.
  if (ok && !encoded_ && seekable_) {
    const uint64_t end = (options_.mayBeHuge ? kRoomyHeader : kPlainHeader) + dataBytes_;
    if (end - writebackFrom_ >= kWritebackBytes) {
      writebackFrom_ = end;
      AskForSync();
    }
  }
#endif
  return ok;
}

bool WavRecorder::Put(const int16_t* samples, size_t frames, uint64_t framesTaken) {
  if (resampler_) {
    // The converted length is exactly the card's length at the new rate.
    const uint64_t due =
        (framesTaken * static_cast<uint64_t>(options_.rate) + kCardRate / 2) / kCardRate;
    frames = static_cast<size_t>(std::min<uint64_t>(frames, due > outFrames_ ? due - outFrames_ : 0));
    outFrames_ += frames;
  }
  if (frames == 0) return true;
  if (tee_) tee_(samples, frames);
  if (encoded_) {
    auto* f = static_cast<SNDFILE*>(encoded_);
    if (sf_writef_short(f, samples, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames))
      return Fail(LibraryMessage(sf_strerror(f)));
    return true;
  }
  const uint64_t bytes = static_cast<uint64_t>(frames) * kFrameBytes;
  const uint64_t header = options_.mayBeHuge ? kRoomyHeader : kPlainHeader;
  if (seekable_ && !options_.mayBeHuge && header - 8 + dataBytes_ + bytes > kRiffLimit)
    return Fail("too long for a WAV file (4 GiB)");
  bool ok;
  if constexpr (std::endian::native == std::endian::little) {
    ok = PutBytes(samples, bytes);
  } else {
    std::vector<uint8_t> le(bytes);
    for (size_t i = 0; i < frames * 2; ++i) {
      le[i * 2] = static_cast<uint8_t>(samples[i]);
      le[i * 2 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
    }
    ok = PutBytes(le.data(), bytes);
  }
  if (ok) dataBytes_ += bytes;
  return ok;
}

bool WavRecorder::PutBytes(const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    ssize_t n = ::write(fd_, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n < 0 ? std::strerror(errno) : "cannot write");
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool WavRecorder::Finish(std::string& error) {
  if (fd_ < 0) {
    if (!error_.empty()) error = path_ + ": " + error_;
    return error_.empty();
  }
  bool ok = Flush();
  if (ok && resampler_) {
    // What the converter still holds.
    auto* src = static_cast<SRC_STATE*>(resampler_);
    float none[2] = {0, 0};
    out_.resize(8192);
    for (;;) {
      SRC_DATA d{};
      d.data_in = none;
      d.input_frames = 0;
      d.data_out = out_.data();
      d.output_frames = static_cast<long>(out_.size() / 2);
      d.src_ratio = static_cast<double>(options_.rate) / kCardRate;
      d.end_of_input = 1;
      if (src_process(src, &d) != 0 || d.output_frames_gen == 0) break;
      converted_.resize(static_cast<size_t>(d.output_frames_gen) * 2);
      src_float_to_short_array(out_.data(), converted_.data(), static_cast<int>(converted_.size()));
      if (!(ok = Put(converted_.data(), static_cast<size_t>(d.output_frames_gen), frames_))) break;
    }
    static const int16_t zeros[2 * 64] = {};
    const uint64_t due =
        (frames_ * static_cast<uint64_t>(options_.rate) + kCardRate / 2) / kCardRate;
    while (ok && outFrames_ < due)
      ok = Put(zeros, static_cast<size_t>(std::min<uint64_t>(64, due - outFrames_)), frames_);
  }
  if (ok && encoded_) {
    int e = sf_close(static_cast<SNDFILE*>(encoded_));
    encoded_ = nullptr;
    if (e != 0) ok = Fail(LibraryMessage(sf_error_number(e)));
  }
  if (ok && options_.format == SoundFormat::Wav && seekable_) {
    const uint64_t header = options_.mayBeHuge ? kRoomyHeader : kPlainHeader;
    // A file that ends in skipped silence gets its full length.
    if (holeEnd_ == dataBytes_ && holeEnd_ > 0 && ftruncate(fd_, static_cast<off_t>(header + dataBytes_)) != 0)
      ok = Fail(std::strerror(errno));
    std::vector<uint8_t> h = WavHeader(dataBytes_, options_.rate, options_.mayBeHuge, false);
    if (ok && pwrite(fd_, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) ok = Fail(std::strerror(errno));
  }
  StopSyncer();
  if (!toStdout_) {
    if (ok && !direct_ && fsync(fd_) != 0 && errno != EINVAL) ok = Fail(std::strerror(errno));
    if (::close(fd_) != 0 && ok) ok = Fail(std::strerror(errno));
    fd_ = -1;
    if (ok && !direct_ && std::rename(tempPath_.c_str(), renameTo_.c_str()) != 0) ok = Fail(std::strerror(errno));
    if (ok) tempPath_.clear();
  }
  if (!ok) {
    error = path_ + ": " + error_;
    Abandon();
    return false;
  }
  Release();
  return true;
}

void WavRecorder::Release() {
  StopWriter();
  StopSyncer();
  if (encoded_) sf_close(static_cast<SNDFILE*>(encoded_));
  encoded_ = nullptr;
  if (resampler_) src_delete(static_cast<SRC_STATE*>(resampler_));
  resampler_ = nullptr;
  if (fd_ >= 0 && !toStdout_) ::close(fd_);
  fd_ = -1;
  block_.clear();
  segments_.clear();
}

void WavRecorder::Abandon() {
  Release();
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
}

void WavRecorder::Close() {
  std::string ignored;
  Finish(ignored);
}

}  // namespace hx

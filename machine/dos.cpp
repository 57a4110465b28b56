#include "machine/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "machine/machine.h"
#include "platform/pc_types.h"

namespace vpc {

namespace {

// Each block is preceded by a one-paragraph control block, as under DOS.
constexpr uint16_t kArenaStart = Machine::kFirstFreeSegment;  // first control block
constexpr uint16_t kArenaEnd = Machine::kConventionalEnd;

// DOS compares names with the letters a-z folded to capitals; other bytes
// stand as they are.
std::string Fold(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

Dos::Dos(Machine& machine) : machine_(machine) {}

Dos::~Dos() { CloseAll(); }

void Dos::CloseAll() {
  for (auto& [handle, file] : files_)
    if (file.fd >= 0) ::close(file.fd);
  files_.clear();
}

void Dos::Reset() {
  blocks_.clear();
  // The control block sits at kArenaStart; the memory starts one paragraph on.
  blocks_.push_back(
      Block{static_cast<uint16_t>(kArenaStart + 1), static_cast<uint16_t>(kArenaEnd - kArenaStart - 1), false});
  CloseAll();
}

uint16_t Dos::LargestFree() const {
  uint16_t best = 0;
  for (const Block& b : blocks_)
    if (!b.used) best = std::max(best, b.paragraphs);
  return best;
}

uint16_t Dos::Allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest) {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    Block& b = blocks_[i];
    if (b.used || b.paragraphs < paragraphs) continue;
    uint16_t rest = static_cast<uint16_t>(b.paragraphs - paragraphs);
    b.used = true;
    if (rest > 0) {
      b.paragraphs = paragraphs;
      // The remainder gets its own control block.
      Block tail{static_cast<uint16_t>(b.segment + paragraphs + 1), static_cast<uint16_t>(rest - 1), false};
      blocks_.insert(blocks_.begin() + static_cast<long>(i) + 1, tail);
    }
    if (segment) *segment = blocks_[i].segment;
    if (largest) *largest = paragraphs;
    return kDosOk;
  }
  if (largest) *largest = LargestFree();
  return kDosInsufficientMemory;
}

uint16_t Dos::Resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest) {
  auto it =
      std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.used && b.segment == segment; });
  if (it == blocks_.end()) {
    if (largest) *largest = 0;
    return kDosInvalidBlock;
  }
  size_t i = static_cast<size_t>(it - blocks_.begin());
  // What the block could reach: itself, plus a free block after it with its
  // control block.
  uint32_t reach = blocks_[i].paragraphs;
  bool nextFree = i + 1 < blocks_.size() && !blocks_[i + 1].used;
  if (nextFree) reach += 1u + blocks_[i + 1].paragraphs;
  if (paragraphs > reach) {
    if (largest) *largest = static_cast<uint16_t>(std::min<uint32_t>(reach, 0xFFFF));
    return kDosInsufficientMemory;
  }
  if (nextFree) {
    blocks_.erase(blocks_.begin() + static_cast<long>(i) + 1);
  }
  uint32_t rest = reach - paragraphs;
  blocks_[i].paragraphs = paragraphs;
  if (rest > 0) {
    Block tail{static_cast<uint16_t>(blocks_[i].segment + paragraphs + 1), static_cast<uint16_t>(rest - 1), false};
    blocks_.insert(blocks_.begin() + static_cast<long>(i) + 1, tail);
  }
  Coalesce();
  if (largest) *largest = paragraphs;
  return kDosOk;
}

uint16_t Dos::Free(uint16_t segment) {
  auto it =
      std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.used && b.segment == segment; });
  if (it == blocks_.end()) return kDosInvalidBlock;
  it->used = false;
  Coalesce();
  return kDosOk;
}

void Dos::Coalesce() {
  for (size_t i = 0; i + 1 < blocks_.size();) {
    if (!blocks_[i].used && !blocks_[i + 1].used) {
      blocks_[i].paragraphs = static_cast<uint16_t>(blocks_[i].paragraphs + 1 + blocks_[i + 1].paragraphs);
      blocks_.erase(blocks_.begin() + static_cast<long>(i) + 1);
    } else {
      ++i;
    }
  }
}

// ---------------------------------------------------------------- files

// Only plain names in the DOS directory are opened: no drive letters, no
// folders, so a name can never reach outside the folder the host gave. A
// name that matches a file exactly takes it; else the one file whose name is
// the same once DOS has folded the case (of several such, the first by name,
// so that the choice does not hang on the folder's order).
uint16_t Dos::OpenFile(const std::string& name, File& out) const {
  if (name.empty() || name.size() > 255) return kDosFileNotFound;
  if (name.find_first_of("/\\:") != std::string::npos || name.find('\0') != std::string::npos || name == "." ||
      name == "..")
    return kDosFileNotFound;
  const auto& config = machine_.Config();
  std::error_code ec;
  std::filesystem::path dir(config.dosDirectory.empty() ? "." : config.dosDirectory);
  std::filesystem::path found;
  if (std::filesystem::is_regular_file(dir / name, ec)) {
    found = dir / name;
  } else {
    const std::string wanted = Fold(name);
    std::string best;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string entry = it->path().filename().string();
      if (Fold(entry) != wanted) continue;
      std::error_code typeError;
      if (!it->is_regular_file(typeError)) continue;
      if (best.empty() || entry < best) best = entry;
    }
    if (!best.empty()) found = dir / best;
  }
  if (!found.empty()) {
    int fd = ::open(found.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kDosAccessDenied;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kLargestFile) {
      ::close(fd);
      return kDosAccessDenied;
    }
    out.fd = fd;
    out.size = static_cast<uint32_t>(st.st_size);
    return kDosOk;
  }
  const std::string wanted = Fold(name);
  for (const auto& [builtinName, bytes] : config.builtinFiles) {
    if (builtinName == name || Fold(builtinName) == wanted) {
      out.builtin = &bytes;
      out.size = static_cast<uint32_t>(std::min<uint64_t>(bytes.size(), kLargestFile));
      return kDosOk;
    }
  }
  return kDosFileNotFound;
}

uint16_t Dos::Open(const char* name, uint16_t* handle) {
  if (!name) return kDosFileNotFound;
  File f;
  uint16_t result = OpenFile(name, f);
  if (result != kDosOk) return result;
  uint16_t h = 5;
  while (files_.count(h)) ++h;
  files_[h] = f;
  if (handle) *handle = h;
  return kDosOk;
}

uint16_t Dos::Seek(uint16_t handle, uint32_t position, uint32_t* newPosition) {
  auto it = files_.find(handle);
  if (it == files_.end()) return kDosInvalidHandle;
  it->second.position = position;  // DOS lets the pointer pass the end
  if (newPosition) *newPosition = position;
  return kDosOk;
}

uint16_t Dos::Read(uint16_t handle, void* destination, uint16_t count, uint16_t* got) {
  auto it = files_.find(handle);
  if (it == files_.end()) {
    if (got) *got = 0;
    return kDosInvalidHandle;
  }
  File& f = it->second;
  uint32_t available = f.position < f.size ? f.size - f.position : 0;
  uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(count, available));
  if (n && f.builtin) {
    std::memcpy(destination, f.builtin->data() + f.position, n);
  } else if (n) {
    // The file may have shrunk since it was opened: what is gone reads as
    // the end of the file.
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(f.fd, static_cast<uint8_t*>(destination) + done, n - done,
                          static_cast<off_t>(f.position) + static_cast<off_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        if (got) *got = 0;
        return kDosAccessDenied;
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    n = static_cast<uint16_t>(done);
  }
  f.position += n;
  if (got) *got = n;
  return kDosOk;
}

uint16_t Dos::Tell(uint16_t handle, uint32_t* position) {
  auto it = files_.find(handle);
  if (it == files_.end()) return kDosInvalidHandle;
  if (position) *position = it->second.position;
  return kDosOk;
}

uint16_t Dos::Close(uint16_t handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) return kDosInvalidHandle;
  if (it->second.fd >= 0) ::close(it->second.fd);
  files_.erase(it);
  return kDosOk;
}

size_t Dos::OpenFiles() const { return files_.size(); }

const char* Dos::ArgText(uint16_t index) const {
  if (index == 0 || index > args_.size()) return "";
  return args_[index - 1].c_str();
}

}  // namespace vpc

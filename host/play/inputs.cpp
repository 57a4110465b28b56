// halvex-play's inputs: playlists, standard input, files of other kinds.
#include "host/play/inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "libhalvex/halvex.h"

namespace hx {

namespace {

constexpr int kDeepestList = 8;  // lists naming lists, no further

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ExtensionOf(const std::string& path) {
  return Lower(std::filesystem::path(path).extension().string());
}

bool IsPlaylist(const std::string& path) {
  const std::string e = ExtensionOf(path);
  return e == ".m3u" || e == ".m3u8" || e == ".pls";
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t at = 0;
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  return s.substr(at);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A list's entry as a path: file:// addresses decoded, relative paths taken
// against the list's folder; empty for an address of another kind.
std::string EntryPath(const std::string& entry, const std::filesystem::path& listDir) {
  std::string p = entry;
  if (Lower(p.substr(0, 7)) == "file://") {
    p = p.substr(7);
    if (!p.empty() && p[0] != '/') p = p.substr(std::min(p.size(), p.find('/')));  // file://host/path
    std::string decoded;
    for (size_t i = 0; i < p.size(); ++i) {
      if (p[i] == '%' && i + 2 < p.size() && HexDigit(p[i + 1]) >= 0 && HexDigit(p[i + 2]) >= 0) {
        decoded += static_cast<char>(HexDigit(p[i + 1]) * 16 + HexDigit(p[i + 2]));
        i += 2;
      } else {
        decoded += p[i];
      }
    }
    p = decoded;
  } else if (p.find("://") != std::string::npos) {
    return "";
  }
  std::filesystem::path path(p);
  if (path.is_relative()) path = listDir / path;
  return path.lexically_normal().string();
}

void Expand(const std::string& input, int depth, std::vector<std::string>& out, bool& failed) {
  if (!IsPlaylist(input)) {
    out.push_back(input);
    return;
  }
  if (depth >= kDeepestList) {
    std::cerr << "halvex-play: " << input << ": playlists nested more than " << kDeepestList << " deep\n";
    failed = true;
    return;
  }
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << "halvex-play: cannot open " << input << ": " << std::strerror(errno) << "\n";
    failed = true;
    return;
  }
  const std::filesystem::path dir = std::filesystem::path(input).parent_path();
  const bool pls = ExtensionOf(input) == ".pls";
  std::map<long, std::string> numbered;  // .pls: FileN=, in the order of N
  std::vector<std::string> entries;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (n == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a UTF-8 byte order mark
    line = Trim(line);
    if (line.empty()) continue;
    if (pls) {
      if (Lower(line.substr(0, 4)) != "file") continue;
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      char* end = nullptr;
      const long index = std::strtol(line.c_str() + 4, &end, 10);
      if (end != line.c_str() + eq) continue;
      numbered[index] = Trim(line.substr(eq + 1));
    } else if (line[0] != '#') {
      entries.push_back(line);
    }
  }
  for (const auto& [index, entry] : numbered) entries.push_back(entry);
  size_t named = 0;
  for (const std::string& entry : entries) {
    const std::string path = EntryPath(entry, dir);
    if (path.empty()) {
      std::cerr << "halvex-play: " << input << ": " << entry << ": only files can be played, not addresses\n";
      failed = true;
      continue;
    }
    ++named;
    Expand(path, depth + 1, out, failed);
  }
  if (named == 0 && entries.empty()) {
    std::cerr << "halvex-play: " << input << ": the playlist names no file\n";
    failed = true;
  }
}

}  // namespace

std::vector<std::string> ExpandPlaylists(const std::vector<std::string>& inputs, bool& failed) {
  std::vector<std::string> out;
  for (const std::string& input : inputs) Expand(input, 0, out, failed);
  return out;
}

StandardInputCopy::~StandardInputCopy() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!dir_.empty()) ::rmdir(dir_.c_str());
}

bool StandardInputCopy::Take(std::string& error) {
  if (isatty(STDIN_FILENO)) {
    error = "will not read a module from a terminal (give - a file or a pipe)";
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvex-play-XXXXXX";
  if (!mkdtemp(dir.data())) {
    error = "cannot keep standard input: " + std::string(std::strerror(errno));
    return false;
  }
  dir_ = dir;
  path_ = dir + "/standard-input";
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot keep standard input: " + std::string(std::strerror(errno));
    path_.clear();
    return false;
  }
  uint64_t total = 0;
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read standard input: " + std::string(std::strerror(errno));
      ok = false;
      break;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > HALVEX_LARGEST_FILE) {
      error = "standard input: too large for DOS (at most 4 GiB - 1 bytes)";
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = "cannot keep standard input: " + std::string(std::strerror(errno));
        ok = false;
      } else {
        done += w;
      }
    }
    if (!ok) break;
  }
  if (::close(fd) != 0 && ok) {
    error = "cannot keep standard input: " + std::string(std::strerror(errno));
    ok = false;
  }
  if (ok && total == 0) {
    error = "standard input is empty";
    ok = false;
  }
  return ok;
}

std::string KnownUnreadFormat(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string h(1084, '\0');
  in.read(h.data(), static_cast<std::streamsize>(h.size()));
  h.resize(static_cast<size_t>(in.gcount()));
  // A file shorter than a signature's place does not have it.
  auto at = [&](size_t offset, const std::string& tag) {
    return offset + tag.size() <= h.size() && h.compare(offset, tag.size(), tag) == 0;
  };
  struct Signature {
    size_t offset;
    const char* tag;
    size_t length;
    const char* what;
  };
  static const Signature kSignatures[] = {
      {0, "MTM", 3, "an MTM module"},
      {0, "MMD0", 4, "a MED module"},
      {0, "MMD1", 4, "a MED module"},
      {0, "MMD2", 4, "a MED module"},
      {0, "MMD3", 4, "a MED module"},
      {0, "OKTASONG", 8, "an Oktalyzer module"},
      {44, "PTMF", 4, "a PTM module"},
      {0, "FAR\xFE", 4, "a FAR module"},
      {0, "MAS_UTrack_V00", 14, "an ULT module"},
      {0, "DBM0", 4, "a DBM module"},
      {0, "MO3", 3, "an MO3 module"},
      {0, "\xC1\x83\x2A\x9E", 4, "a UMX package"},
      {20, "!Scream!", 8, "an STM module"},
      {0, "MT20", 4, "an MT2 module"},
      {0, "PSM ", 4, "a PSM module"},
      {0, "PSM\xFE", 4, "a PSM module"},
      {0, "GDM\xFE", 4, "a GDM module"},
      {60, "IM10", 4, "an IMF module"},
      {0, "DDMF", 4, "a DMF module"},
      {0, "ASYLUM Music Format", 19, "an AMF module"},
      {0, "AMF", 3, "an AMF module"},
      {0, "ID3", 3, "an MP3 file"},
      {0, "OggS", 4, "an Ogg file"},
      {0, "fLaC", 4, "a FLAC file"},
      {0, "PK\x03\x04", 4, "a ZIP archive"},
      {0, "\x1F\x8B", 2, "a gzip file"},
      {0, "MThd", 4, "a MIDI file"},
      {0, "#EXTM3U", 7, "a playlist"},
      {0, "[playlist]", 10, "a playlist"},
  };
  for (const Signature& s : kSignatures)
    if (at(s.offset, std::string(s.tag, s.length))) return s.what;
  if (at(0, "RIFF") && at(8, "DSMF")) return "a DSM module";
  if (at(0, "RIFF") && at(8, "WAVE")) return "a WAV file";
  if (h.size() >= 2 && static_cast<uint8_t>(h[0]) == 0xFF && (static_cast<uint8_t>(h[1]) & 0xE0) == 0xE0)
    return "an MP3 file";
  return "";
}

}  // namespace hx

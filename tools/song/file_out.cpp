#include "tools/song/file_out.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace song {
namespace {

// The temporary file being written, for the stop handler (one at a time).
char pendingPath[4096];
volatile sig_atomic_t pendingSet = 0;

void OnStop(int sig) {
  if (pendingSet) ::unlink(pendingPath);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string TemporaryNameFor(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + base + ".songc-" + std::to_string(::getpid()) + ".tmp";
}

}  // namespace

void RemoveTemporaryFilesOnStop() {
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  const std::string temp = TemporaryNameFor(path);
  if (temp.size() >= sizeof pendingPath) {
    *error = "name too long";
    return false;
  }
  std::memcpy(pendingPath, temp.c_str(), temp.size() + 1);
  pendingSet = 1;
  auto fail = [&](int fd) {
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    pendingSet = 0;
    *error = std::strerror(saved);
    return false;
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(-1);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fd);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(fd);
  if (::close(fd) != 0) return fail(-1);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(-1);
  pendingSet = 0;
  return true;
}

}  // namespace song

// halvex-play on a pseudo-terminal of its own, read as it writes, for the
// tests of what it does on a terminal: keys, stops and continues.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace hosttest {

class TerminalRun {
 public:
  // `soundFile`: where SDL's disk audio driver writes what the device plays
  // (empty: the dummy driver).
  explicit TerminalRun(const std::vector<std::string>& args, int columns = 100, int rows = 30,
                       const std::string& soundFile = "") {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (soundFile.empty()) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
      } else {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", soundFile.c_str(), 1);
        // The disk driver takes a buffer every 46 ms instead of every 23 ms,
        // so that a slow or busy build keeps ahead of it and the device never
        // plays the silence of a late buffer between the song's frames.
        setenv("SDL_DISKAUDIODELAY", "46", 1);
      }
      const std::string program = std::string(HX_BINARY_DIR) + "/host/halvex-play";
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Reads until `text` has appeared after what was already seen.
  bool WaitFor(const std::string& text, double seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      const size_t at = screen_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() >= until || !ReadSome(50)) return false;
    }
  }
  void Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
  void Signal(int signal) { kill(pid_, signal); }
  // Waits until the program has stopped (SIGSTOP or SIGTSTP), reading what
  // it writes meanwhile.
  bool WaitStopped(double seconds = 5) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG | WUNTRACED);
      ReadSome(0);
      if (r == pid_ && WIFSTOPPED(status)) {
        while (ReadSome(0)) {
        }
        return true;
      }
      if (r == pid_) {
        exited_ = true;
        return false;
      }
      ReadSome(10);
    }
    return false;
  }
  int Wait() {
    int status = 0;
    while (!exited_) {
      ReadSome(10);
      if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    }
    // What it wrote just before it ended may still wait on the terminal.
    while (ReadSome(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int master() const { return master_; }
  // The terminal's modes as the program left them.
  tcflag_t LocalModes() const {
    termios t{};
    tcgetattr(master_, &t);
    return t.c_lflag;
  }
  const std::string& screen() const { return screen_; }
  // What came after the last appearance of `text` (everything when none).
  std::string After(const std::string& text) const {
    const size_t at = screen_.rfind(text);
    return at == std::string::npos ? screen_ : screen_.substr(at + text.size());
  }

 private:
  bool ReadSome(int waitMs) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return waitMs > 0;  // nothing yet: not an end
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    screen_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string screen_;
  size_t seen_ = 0;
};

}  // namespace hosttest

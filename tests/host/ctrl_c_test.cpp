// Ctrl-C typed on the terminal the player plays on, again and again at
// different moments: every time the program ends with 130 and the terminal
// has its modes, its screen and its cursor back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/host/play_run.h"
#include "tests/host/scratch_dir.h"
#include "tools/s3m/s3m_writer.h"

namespace {

namespace fs = std::filesystem;

// Everything the program wrote, read until it has exited and its side of
// the terminal is closed (what it wrote last must not be lost to the race
// with its exit).
struct Session {
  int code = -1;
  std::string screen;
  termios modes{};
};

bool ReadSome(int fd, std::string& into, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// Types Ctrl-C `delayMs` after the program has started.
Session CtrlCAfter(const std::string& program, const std::string& song, int delayMs) {
  Session s;
  // A pipe that closes when the program starts (its write end closes on exec).
  int started[2];
  if (pipe2(started, O_CLOEXEC) != 0) return s;
  int master = -1;
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return s;
  if (pid == 0) {
    close(started[0]);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    execl(program.c_str(), program.c_str(), song.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(started[1]);
  char none;
  while (read(started[0], &none, 1) < 0 && errno == EINTR) {
  }
  close(started[0]);
  const auto typeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
  while (std::chrono::steady_clock::now() < typeAt) ReadSome(master, s.screen, 5);
  // Ctrl-C as the terminal's line discipline hears it: SIGINT to the
  // program's process group.
  const char ctrlC = 0x03;
  (void)!write(master, &ctrlC, 1);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    ReadSome(master, s.screen, 10);
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  tcgetattr(master, &s.modes);
  while (ReadSome(master, s.screen, 50)) {
  }
  close(master);
  s.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

TEST(PlaySignals, CtrlCRestoresTheTerminalEveryTime) {
  if (!hosttest::CardAnswers()) GTEST_SKIP() << "the machine's card does not answer the probe";
  const std::string program = std::string(HX_BINARY_DIR) + "/host/halvex-play";
  ASSERT_TRUE(fs::exists(program)) << program;
  hosttest::ScratchDir scratch("ctrl-c");
  s3m::Module m(2);
  m.name = "ctrl-c";
  m.orders = {0};
  m.instruments.push_back(hosttest::LoopedSquare());
  s3m::Pattern p;
  p.rows.resize(64);
  for (int row = 0; row < 64; row += 4) {
    s3m::Cell c;
    c.channel = row % 8 == 0 ? 0 : 1;
    c.note = s3m::Note(4, row % 12);
    c.instrument = 1;
    p.rows[static_cast<size_t>(row)].push_back(c);
  }
  m.patterns.push_back(p);
  const fs::path song = scratch.path / "song.s3m";
  hosttest::WriteFile(song, s3m::Write(m));

  constexpr int kRuns = 50;
  int restored = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Within its start, a millisecond apart, then up to a quarter of a
    // second into the display, ten milliseconds apart.
    const int delay = run < kRuns / 2 ? run : kRuns / 2 + (run - kRuns / 2) * 10;
    const Session s = CtrlCAfter(program, song.string(), delay);
    SCOPED_TRACE("run " + std::to_string(run));
    EXPECT_EQ(s.code, 130);
    EXPECT_EQ(s.modes.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    // Before the display took the screen there is nothing to give back.
    const size_t took = s.screen.rfind("\x1b[?1049h");
    const size_t gave = s.screen.rfind("\x1b[?25h\x1b[?1049l");
    const size_t hid = s.screen.rfind("\x1b[?25l");
    const bool back = took == std::string::npos ? hid == std::string::npos
                                                : gave != std::string::npos && gave > took && hid < gave;
    EXPECT_TRUE(back) << "screen or cursor not given back";
    if (back && s.code == 130) ++restored;
  }
  EXPECT_EQ(restored, kRuns);
}

}  // namespace

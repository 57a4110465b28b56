// The stop request that Ctrl-C, SIGTERM, SIGHUP and SIGQUIT make.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "host/common/stop_signals.h"

namespace {

int seenByOldHandler = 0;
extern "C" void OldHandler(int signal) { seenByOldHandler = signal; }

TEST(StopSignals, EachSignalBecomesARequestWithTheShellsExitCode) {
  struct Case {
    int signal;
    int code;
  };
  for (Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}, Case{SIGQUIT, 131}}) {
    SCOPED_TRACE(c.signal);
    hx::StopSignals stop;
    EXPECT_FALSE(hx::StopSignals::Requested());
    ASSERT_EQ(std::raise(c.signal), 0);  // would end the test program without the handler
    EXPECT_EQ(hx::StopSignals::Pending(), c.signal);
    EXPECT_EQ(hx::StopSignals::ExitCode(), c.code);
    hx::StopSignals::Clear();
    EXPECT_EQ(hx::StopSignals::ExitCode(), 0);
  }
}

TEST(StopSignals, ThePreviousHandlerComesBack) {
  struct sigaction action {
  }, before{};
  action.sa_handler = OldHandler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &action, &before), 0);
  {
    hx::StopSignals outer;
    hx::StopSignals inner;  // nested: one installation
  }
  seenByOldHandler = 0;
  ASSERT_EQ(std::raise(SIGTERM), 0);
  EXPECT_EQ(seenByOldHandler, SIGTERM);
  sigaction(SIGTERM, &before, nullptr);
}

int lastWordsPipe = -1;
void SayLastWords() { (void)!write(lastWordsPipe, "L", 1); }
void SayNothing() { (void)!write(lastWordsPipe, "N", 1); }

// A second signal of a kind ends the program by that signal, after the last
// words that are still registered; a first of another kind is a request.
TEST(StopSignals, ASecondSignalEndsTheProgramAfterItsLastWords) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    lastWordsPipe = fds[1];
    hx::StopSignals stop;
    hx::StopSignals::OnHardStop(SayLastWords);
    hx::StopSignals::OnHardStop(SayLastWords);  // once is enough
    hx::StopSignals::OnHardStop(SayNothing);
    hx::StopSignals::Forget(SayNothing);
    std::raise(SIGINT);
    std::raise(SIGTERM);
    if (hx::StopSignals::Pending() != SIGTERM) _exit(3);
    std::raise(SIGINT);
    _exit(4);  // not reached
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  char said[8] = {};
  const ssize_t n = read(fds[0], said, sizeof said);
  close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(std::string(said, n > 0 ? static_cast<size_t>(n) : 0), "L");
}

}  // namespace

// The stop request that Ctrl-C, SIGTERM, SIGHUP and SIGQUIT make.
#include <gtest/gtest.h>

#include <csignal>

#include "host/stop_signals.h"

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
  struct sigaction action {}, before {};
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

}  // namespace

// The stop request behind StopSignals: one flag, set from the handler.
#include "host/stop_signals.h"

#include <csignal>

namespace hx {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

volatile std::sig_atomic_t pending = 0;
struct sigaction saved[kSignalCount];
int installed = 0;  // nesting depth of live StopSignals objects

extern "C" void OnStopSignal(int signal) { pending = signal; }

}  // namespace

StopSignals::StopSignals() {
  if (installed++ > 0) return;
  pending = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C ends a program that does not stop by itself.
    action.sa_flags = SA_RESETHAND;
    sigaction(kSignals[i], &action, &saved[i]);
  }
}

StopSignals::~StopSignals() {
  if (--installed > 0) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &saved[i], nullptr);
}

int StopSignals::Pending() { return pending; }

int StopSignals::ExitCode() { return pending != 0 ? 128 + pending : 0; }

void StopSignals::Clear() { pending = 0; }

void StopSignals::Raise(int signal) { pending = signal; }

}  // namespace hx

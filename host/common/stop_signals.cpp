// The stop request behind StopSignals: one flag, set from the handler.
#include "host/common/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

namespace hx {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Set in the handler, on whichever thread the signal lands, and read by the
// program's thread: atomics that need no lock.
std::atomic<int> pending{0};
std::atomic<int> arrived[kSignalCount] = {};  // each kind seen since installed
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
struct sigaction saved[kSignalCount];
int installed = 0;  // nesting depth of live StopSignals objects

std::atomic<StopSignals::LastWords> lastWords[StopSignals::kLastWords];
static_assert(std::atomic<StopSignals::LastWords>::is_always_lock_free, "hooks read from a signal handler");

extern "C" void OnStopSignal(int signal) {
  const int savedErrno = errno;  // the interrupted code's
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] != signal) continue;
    if (arrived[i]) {
      // The second of its kind: the program did not stop by itself. Undo
      // what must not outlive it, then end the default way (the signal is
      // blocked until this handler returns).
      for (auto& hook : lastWords)
        if (StopSignals::LastWords words = hook.load()) words();
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      sigemptyset(&fallback.sa_mask);
      sigaction(signal, &fallback, nullptr);
      raise(signal);
      errno = savedErrno;
      return;
    }
    arrived[i] = 1;
  }
  pending = signal;
  errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals() {
  if (installed++ > 0) return;
  pending = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    arrived[i] = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, &saved[i]);
  }
}

StopSignals::~StopSignals() {
  if (--installed > 0) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &saved[i], nullptr);
}

int StopSignals::Pending() { return pending; }

int StopSignals::ExitCode() { return pending != 0 ? 128 + pending : 0; }

void StopSignals::Clear() {
  pending = 0;
  for (auto& a : arrived) a = 0;
}

void StopSignals::Raise(int signal) { pending = signal; }

void StopSignals::OnHardStop(LastWords hook) {
  for (auto& slot : lastWords)
    if (slot.load() == hook) return;
  for (auto& slot : lastWords) {
    LastWords empty = nullptr;
    if (slot.compare_exchange_strong(empty, hook)) return;
  }
}

void StopSignals::Forget(LastWords hook) {
  for (auto& slot : lastWords) {
    LastWords same = hook;
    slot.compare_exchange_strong(same, nullptr);
  }
}

}  // namespace hx

// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT as a request to stop: the hosts watch
// for it and end the way their quit key does (outputs finished or removed,
// the terminal restored), with the shell's exit code for the signal.
#pragma once

namespace hx {

class StopSignals {
 public:
  // Installs the handlers for as long as the object lives (the previous
  // dispositions come back afterwards). A second signal of the same kind
  // while the first is being handled ends the program the default way, after
  // the last words below.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked to stop, or 0.
  static int Pending();
  static bool Requested() { return Pending() != 0; }
  // 128 + the signal (130 for SIGINT, 143 for SIGTERM), or 0.
  static int ExitCode();
  // Forgets a request (tests, or a host that handled it).
  static void Clear();
  // Records a request as the handler would (tests, and hosts whose libraries
  // report the signal by other means).
  static void Raise(int signal);

  // Last words: what must be undone even when a second signal ends the
  // program at once (the terminal's modes, its cursor). The hook runs inside
  // the signal handler and may only make async-signal-safe calls. Up to
  // kLastWords hooks; Forget takes one back.
  using LastWords = void (*)();
  static constexpr int kLastWords = 4;
  static void OnHardStop(LastWords hook);
  static void Forget(LastWords hook);
};

}  // namespace hx

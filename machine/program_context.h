// A context of its own for the DOS program, so that the machine can suspend it
// wherever it stands (in a wait loop, inside an interrupt handler) and resume
// it later exactly there. Natively the program runs on a thread of its own
// that holds the baton in turn with the host: only one of the two ever runs,
// so the program sees the same machine as if it ran on the host's stack. In
// the browser it is a fiber (the compiler's stack unwinding and rewinding).
#pragma once

#include <functional>
#include <memory>

namespace vpc {

class ProgramContext {
 public:
  explicit ProgramContext(std::function<void()> body);
  // A body still suspended is unwound first (natively: Suspend throws
  // HostStop inside it); in the browser its stack is dropped.
  ~ProgramContext();
  ProgramContext(const ProgramContext&) = delete;
  ProgramContext& operator=(const ProgramContext&) = delete;

  // From the host: runs the body until it suspends or returns. True once it
  // has returned (or left through Leave).
  bool Resume();
  // From inside the body: hands control back to the host until the next
  // Resume. Natively throws HostStop when the context is being destroyed.
  void Suspend();
  // From inside the body: ends it without returning, as if it had returned.
  // The frames it leaves are not unwound.
  [[noreturn]] void Leave();
  bool Finished() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vpc

#include "machine/program_context.h"

#include <cstdlib>
#include <utility>

#ifdef __EMSCRIPTEN__
#include <emscripten/fiber.h>

#include <memory>
#else
#include <condition_variable>
#include <mutex>
#include <thread>

#include "machine/machine.h"
#endif

namespace vpc {

#ifdef __EMSCRIPTEN__

namespace {
constexpr size_t kStackBytes = 4 << 20;        // the body's C stack
constexpr size_t kUnwindBytes = 256 << 10;     // its saved call chain while suspended
constexpr size_t kHostUnwindBytes = 16 << 10;  // the host's, while the body runs
}  // namespace

struct ProgramContext::Impl {
  std::function<void()> body;
  emscripten_fiber_t host{};
  emscripten_fiber_t program{};
  // Left as they come (not cleared): a run starts sooner without writing
  // megabytes nobody reads first.
  std::unique_ptr<char[]> stack{new char[kStackBytes]};
  std::unique_ptr<char[]> unwind{new char[kUnwindBytes]};
  std::unique_ptr<char[]> hostUnwind{new char[kHostUnwindBytes]};
  bool finished = false;

  static void Entry(void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->body();
    impl->finished = true;
    // A fiber's entry never returns: back to the host for good.
    emscripten_fiber_swap(&impl->program, &impl->host);
    std::abort();
  }
};

ProgramContext::ProgramContext(std::function<void()> body) : impl_(std::make_unique<Impl>()) {
  impl_->body = std::move(body);
  emscripten_fiber_init(&impl_->program, &Impl::Entry, impl_.get(), impl_->stack.get(), kStackBytes,
                        impl_->unwind.get(), kUnwindBytes);
}

ProgramContext::~ProgramContext() = default;

bool ProgramContext::Resume() {
  if (impl_->finished) return true;
  emscripten_fiber_init_from_current_context(&impl_->host, impl_->hostUnwind.get(), kHostUnwindBytes);
  emscripten_fiber_swap(&impl_->host, &impl_->program);
  return impl_->finished;
}

void ProgramContext::Suspend() { emscripten_fiber_swap(&impl_->program, &impl_->host); }

void ProgramContext::Leave() {
  impl_->finished = true;
  emscripten_fiber_swap(&impl_->program, &impl_->host);
  std::abort();
}

bool ProgramContext::Finished() const { return impl_->finished; }

#else

struct ProgramContext::Impl {
  std::function<void()> body;
  std::mutex mutex;
  std::condition_variable turn;
  bool programTurn = false;  // who holds the baton
  bool started = false;
  bool finished = false;
  bool stopping = false;
  std::thread thread;

  struct LeaveBody {};

  void Main() {
    {
      std::unique_lock lock(mutex);
      turn.wait(lock, [this] { return programTurn; });
    }
    try {
      body();
    } catch (const LeaveBody&) {
    } catch (const HostStop&) {
    }
    std::lock_guard lock(mutex);
    finished = true;
    programTurn = false;
    turn.notify_all();
  }
};

ProgramContext::ProgramContext(std::function<void()> body) : impl_(std::make_unique<Impl>()) {
  impl_->body = std::move(body);
}

ProgramContext::~ProgramContext() {
  if (!impl_->started) return;
  impl_->stopping = true;
  while (!Resume()) {
  }
  impl_->thread.join();
}

bool ProgramContext::Resume() {
  Impl& c = *impl_;
  std::unique_lock lock(c.mutex);
  if (c.finished) return true;
  if (!c.started) {
    c.started = true;
    c.thread = std::thread([&c] { c.Main(); });
  }
  c.programTurn = true;
  c.turn.notify_all();
  c.turn.wait(lock, [&c] { return !c.programTurn; });
  return c.finished;
}

void ProgramContext::Suspend() {
  Impl& c = *impl_;
  {
    std::unique_lock lock(c.mutex);
    c.programTurn = false;
    c.turn.notify_all();
    c.turn.wait(lock, [&c] { return c.programTurn; });
  }
  if (c.stopping) throw HostStop{};
}

void ProgramContext::Leave() { throw Impl::LeaveBody{}; }

bool ProgramContext::Finished() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->finished;
}

#endif

}  // namespace vpc

// Virtual time and the events devices schedule on it.
#pragma once

#include <cstdint>
#include <vector>

namespace vpc {

using Nanos = uint64_t;
constexpr Nanos kNever = ~Nanos{0};

// One pending action of a device. The device owns the event and re-arms it as
// needed; the scheduler only keeps pointers to armed events.
struct Event {
  using Callback = void (*)(void* owner, Nanos due);
  Callback callback = nullptr;
  void* owner = nullptr;
  Nanos due = kNever;
  bool armed = false;
  uint64_t order = 0;  // ties are run in the order they were armed
};

class Scheduler {
 public:
  Nanos Now() const { return now_; }
  Nanos NextDue() const { return nextDue_; }

  void Arm(Event& event, Nanos due);
  void Disarm(Event& event);

  // Moves the clock to `time`, running every event due at or before it in
  // order of due time. An event may re-arm itself or others.
  void AdvanceTo(Nanos time);
  // Runs the events that are due now (after the clock was moved directly).
  void RunDue() {
    if (nextDue_ <= now_) AdvanceTo(now_);
  }
  // Sets the clock without running events (the caller runs them next).
  void SetNow(Nanos time) { now_ = time; }
  // Disarms every event and puts the clock back to 0 (power-on).
  void Clear();

 private:
  void Recompute();
  void Remove(Event& event);
  Nanos now_ = 0;
  Nanos nextDue_ = kNever;
  Event* first_ = nullptr;  // the event due at nextDue_, first among ties
  uint64_t sequence_ = 0;
  std::vector<Event*> armed_;
};

}  // namespace vpc

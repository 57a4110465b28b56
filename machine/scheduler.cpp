#include "machine/scheduler.h"

#include <algorithm>

namespace vpc {

void Scheduler::Arm(Event& event, Nanos due) {
  if (!event.armed) {
    armed_.push_back(&event);
    event.armed = true;
  }
  event.due = due;
  event.order = sequence_++;
  if (due < nextDue_) nextDue_ = due;
  else if (nextDue_ != due) Recompute();
}

void Scheduler::Disarm(Event& event) {
  if (!event.armed) return;
  event.armed = false;
  armed_.erase(std::find(armed_.begin(), armed_.end(), &event));
  Recompute();
}

void Scheduler::Clear() {
  for (Event* e : armed_) e->armed = false;
  armed_.clear();
  now_ = 0;
  nextDue_ = kNever;
  sequence_ = 0;
}

void Scheduler::Recompute() {
  nextDue_ = kNever;
  for (const Event* e : armed_) nextDue_ = std::min(nextDue_, e->due);
}

void Scheduler::AdvanceTo(Nanos time) {
  if (time < now_) time = now_;
  while (nextDue_ <= time) {
    // The earliest event, ties in arming order.
    Event* next = nullptr;
    for (Event* e : armed_) {
      if (!next || e->due < next->due || (e->due == next->due && e->order < next->order)) next = e;
    }
    if (!next) break;
    next->armed = false;
    armed_.erase(std::find(armed_.begin(), armed_.end(), next));
    Recompute();
    if (next->due > now_) now_ = next->due;
    next->callback(next->owner, next->due);
  }
  now_ = time;
}

}  // namespace vpc

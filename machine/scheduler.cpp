#include "machine/scheduler.h"

#include <algorithm>

namespace vpc {

void Scheduler::Arm(Event& event, Nanos due) {
  const bool wasArmed = event.armed;
  const Nanos was = event.due;
  if (!wasArmed) {
    armed_.push_back(&event);
    event.armed = true;
  }
  event.due = due;
  event.order = sequence_++;
  // The earliest changes only if this one comes first now, or came first.
  if (due <= nextDue_) nextDue_ = due;
  else if (wasArmed && was == nextDue_) Recompute();
}

// Armed events in no particular order: ties go by their arming order.
void Scheduler::Remove(Event& event) {
  event.armed = false;
  auto at = std::find(armed_.begin(), armed_.end(), &event);
  *at = armed_.back();
  armed_.pop_back();
}

void Scheduler::Disarm(Event& event) {
  if (!event.armed) return;
  Remove(event);
  if (event.due == nextDue_) Recompute();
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
    Remove(*next);
    Recompute();
    if (next->due > now_) now_ = next->due;
    next->callback(next->owner, next->due);
  }
  now_ = time;
}

}  // namespace vpc

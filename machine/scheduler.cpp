#include "machine/scheduler.h"

#include <algorithm>

namespace vpc {

void Scheduler::Arm(Event& event, Nanos due) {
  const bool wasFirst = first_ == &event;
  if (!event.armed) {
    armed_.push_back(&event);
    event.armed = true;
  }
  event.due = due;
  event.order = sequence_++;
  // An event armed at the same time as the first comes after it; the first
  // armed again may now come after another.
  if (due < nextDue_) {
    nextDue_ = due;
    first_ = &event;
  } else if (wasFirst) {
    Recompute();
  }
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
  if (first_ == &event) Recompute();
}

void Scheduler::Clear() {
  for (Event* e : armed_) e->armed = false;
  armed_.clear();
  now_ = 0;
  nextDue_ = kNever;
  first_ = nullptr;
  sequence_ = 0;
}

void Scheduler::Recompute() {
  first_ = nullptr;
  for (Event* e : armed_)
    if (!first_ || e->due < first_->due || (e->due == first_->due && e->order < first_->order)) first_ = e;
  nextDue_ = first_ ? first_->due : kNever;
}

void Scheduler::AdvanceTo(Nanos time) {
  if (time < now_) time = now_;
  while (nextDue_ <= time && first_) {
    Event* next = first_;
    Remove(*next);
    Recompute();
    if (next->due > now_) now_ = next->due;
    next->callback(next->owner, next->due);
  }
  now_ = time;
}

}  // namespace vpc

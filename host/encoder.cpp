// The recorders' worker thread.
#include "host/encoder.h"

#include <utility>

namespace hx {

Encoder::Encoder(size_t maxPending) : maxPending_(maxPending == 0 ? 1 : maxPending), thread_([this] { Work(); }) {}

Encoder::~Encoder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Encoder::Submit(Job job) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.size() < maxPending_; });
  jobs_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
}

bool Encoder::Drain(std::string& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
  if (failed_) error = error_;
  return !failed_;
}

bool Encoder::Failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void Encoder::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !jobs_.empty() || ending_; });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    changed_.notify_all();
    std::string error;
    bool ok = job(error);
    lock.lock();
    busy_ = false;
    if (!ok && !failed_) {
      failed_ = true;
      error_ = error;
    }
    changed_.notify_all();
  }
}

}  // namespace hx

// The recorders' worker threads.
#include "host/intro/encoder.h"

#include <utility>

namespace hx {

Encoder::Encoder(size_t maxPending, size_t workers) : maxPending_(maxPending == 0 ? 1 : maxPending) {
  if (workers == 0) workers = 1;
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

Encoder::~Encoder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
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
  changed_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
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
    ++busy_;
    lock.unlock();
    changed_.notify_all();
    std::string error;
    bool ok = job(error);
    lock.lock();
    --busy_;
    if (!ok && !failed_) {
      failed_ = true;
      error_ = error;
    }
    changed_.notify_all();
  }
}

}  // namespace hx

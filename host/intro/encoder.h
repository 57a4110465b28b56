// Worker threads for the recorders: stills and video frames are encoded and
// written there while the machine runs. With one worker the jobs run in the
// order they were handed over; with several, side by side in any order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hx {

class Encoder {
 public:
  // A job returns false with a message when its output cannot be written.
  using Job = std::function<bool(std::string& error)>;
  // maxPending: how many jobs may wait before Submit holds the caller (the
  // frames they carry are the memory this costs).
  explicit Encoder(size_t maxPending = 16, size_t workers = 1);
  ~Encoder();  // runs what is queued, then ends the threads
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void Submit(Job job);
  // Waits until every job handed over has run. False with the first
  // failure's message.
  bool Drain(std::string& error);
  // A job has failed (later jobs still run; they may fail the same way).
  bool Failed();

 private:
  void Work();
  size_t maxPending_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  size_t busy_ = 0;  // jobs running
  bool ending_ = false;
  bool failed_ = false;
  std::string error_;
  std::vector<std::thread> threads_;
};

}  // namespace hx

#pragma once
// A thread that runs a callback every interval until it is stopped; owned by
// the object and joined by Stop or the destructor.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace update {

class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer() { Stop(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  void Start(int intervalMs, std::function<void()> callback) {
    Stop();
    stopping_ = false;
    thread_ = std::thread([this, intervalMs, callback = std::move(callback)] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!wake_.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stopping_; })) {
        lock.unlock();
        callback();
        lock.lock();
      }
    });
  }

  // Waits for a running callback to return.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace update

#pragma once
// Base of the bridge's long-lived workers: one object, one thread running Run.
// The object owns its thread and joins it when destroyed, so the thread can
// never run on after the object is gone. A derived class whose Run does not
// end by itself must make it end in its own destructor (its members are gone
// by the time this one runs).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace webbridge {

class MyThread {
 public:
  MyThread() = default;
  virtual ~MyThread() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      // Destroyed from within Run: nothing of this object is touched after it.
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  MyThread(const MyThread&) = delete;
  MyThread& operator=(const MyThread&) = delete;

  // The thread body; its result is the worker's exit code.
  virtual int Run() = 0;

  // Starts Run on a new thread; false when it was started before.
  bool Start() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (threadId_ != std::thread::id()) return false;
    // The end is told through state the thread shares, never through this
    // object: Run may be the last thing that touches it.
    auto done = std::make_shared<Done>();
    thread_ = std::thread([this, done] {
      Run();
      std::lock_guard<std::mutex> doneLock(done->mutex);
      done->ended = true;
      done->changed.notify_all();
    });
    threadId_ = thread_.get_id();
    done_ = std::move(done);
    return true;
  }

  // Waits until Run has returned; at once when it never started or was
  // joined before. Not to be called from Run itself.
  void Join() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  // Join with a limit: true when Run has returned within it.
  bool TryJoinFor(int timeoutMs) {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (!thread_.joinable()) return true;
    {
      std::unique_lock<std::mutex> doneLock(done_->mutex);
      if (!done_->changed.wait_for(doneLock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return done_->ended; })) {
        return false;
      }
    }
    thread_.join();
    return true;
  }

  std::thread::id threadId() const {
    std::lock_guard<std::mutex> lock(threadMutex_);
    return threadId_;
  }

  // Auto-reset event, unsignalled at first: one Wait consumes one Signal.
  void SignalEvent() {
    std::lock_guard<std::mutex> lock(eventMutex_);
    eventSignalled_ = true;
    eventChanged_.notify_one();
  }
  // True when the event was signalled within timeoutMs (negative: no limit).
  bool WaitEvent(int timeoutMs) {
    std::unique_lock<std::mutex> lock(eventMutex_);
    auto signalled = [this] { return eventSignalled_; };
    if (timeoutMs < 0) {
      eventChanged_.wait(lock, signalled);
    } else if (!eventChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), signalled)) {
      return false;
    }
    eventSignalled_ = false;
    return true;
  }

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };

  mutable std::mutex threadMutex_;  // Start, Join and the destructor may race
  std::thread thread_;
  std::thread::id threadId_;
  std::shared_ptr<Done> done_;
  std::mutex eventMutex_;
  std::condition_variable eventChanged_;
  bool eventSignalled_ = false;
};

}  // namespace webbridge

#pragma once
// Base of the bridge's long-lived workers: one object, one thread running Run.
// The owner starts the thread; the object outlives it (workers are
// process-wide objects).
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace webbridge {

class MyThread {
 public:
  MyThread() = default;
  virtual ~MyThread() {
    if (thread_.joinable()) thread_.detach();
  }
  MyThread(const MyThread&) = delete;
  MyThread& operator=(const MyThread&) = delete;

  // The thread body; its result is the worker's exit code.
  virtual int Run() = 0;

  // Starts Run on a new thread; false when it was started before.
  bool Start() {
    if (thread_.joinable() || threadId_ != boost::thread::id()) return false;
    thread_ = boost::thread(&MyThread::Trampoline, this);
    threadId_ = thread_.get_id();
    return true;
  }

  boost::thread& threadHandle() { return thread_; }
  boost::thread::id threadId() const { return threadId_; }

  // Auto-reset event, unsignalled at first: one Wait consumes one Signal.
  void SignalEvent() {
    boost::lock_guard<boost::mutex> lock(eventMutex_);
    eventSignalled_ = true;
    eventChanged_.notify_one();
  }
  // True when the event was signalled within timeoutMs (negative: no limit).
  bool WaitEvent(int timeoutMs) {
    boost::unique_lock<boost::mutex> lock(eventMutex_);
    auto signalled = [this] { return eventSignalled_; };
    if (timeoutMs < 0) {
      eventChanged_.wait(lock, signalled);
    } else if (!eventChanged_.wait_for(lock, boost::chrono::milliseconds(timeoutMs), signalled)) {
      return false;
    }
    eventSignalled_ = false;
    return true;
  }

 private:
  static int Trampoline(MyThread* self) {
    self->Run();
    return 0;
  }

  boost::thread thread_;
  boost::thread::id threadId_;
  boost::mutex eventMutex_;
  boost::condition_variable eventChanged_;
  bool eventSignalled_ = false;
};

}  // namespace webbridge

#pragma once
// Base of the bridge's long-lived workers: one object, one thread running Run.
// The object owns its thread and joins it when destroyed, so the thread can
// never run on after the object is gone. A derived class whose Run does not
// end by itself must make it end in its own destructor (its members are gone
// by the time this one runs).
#include <boost/chrono/duration.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace webbridge {

class MyThread {
 public:
  MyThread() = default;
  virtual ~MyThread() { Join(); }
  MyThread(const MyThread&) = delete;
  MyThread& operator=(const MyThread&) = delete;

  // The thread body; its result is the worker's exit code.
  virtual int Run() = 0;

  // Starts Run on a new thread; false when it was started before.
  bool Start() {
    boost::lock_guard<boost::mutex> lock(threadMutex_);
    if (threadId_ != boost::thread::id()) return false;
    thread_ = boost::thread(&MyThread::Trampoline, this);
    threadId_ = thread_.get_id();
    return true;
  }

  // Waits until Run has returned; at once when it never started or was
  // joined before. Not to be called from Run itself.
  void Join() {
    boost::lock_guard<boost::mutex> lock(threadMutex_);
    if (thread_.joinable() && thread_.get_id() != boost::this_thread::get_id()) thread_.join();
  }

  // Join with a limit: true when Run has returned within it.
  bool TryJoinFor(int timeoutMs) {
    boost::lock_guard<boost::mutex> lock(threadMutex_);
    if (!thread_.joinable()) return true;
    return thread_.try_join_for(boost::chrono::milliseconds(timeoutMs));
  }

  boost::thread::id threadId() const {
    boost::lock_guard<boost::mutex> lock(threadMutex_);
    return threadId_;
  }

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

  mutable boost::mutex threadMutex_;  // Start, Join and the destructor may race
  boost::thread thread_;
  boost::thread::id threadId_;
  boost::mutex eventMutex_;
  boost::condition_variable eventChanged_;
  bool eventSignalled_ = false;
};

}  // namespace webbridge

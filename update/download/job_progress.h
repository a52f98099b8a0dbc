#pragma once
// A job's byte counters and the progress reports sent from them to the
// progress window, every tick while the job runs and once at its end.
#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/message_window.h"
#include "update/download/periodic_timer.h"
#include "update/download/progress_report.h"

namespace update {

class JobProgress {
 public:
  JobProgress(platform::WindowHandle window, int jobId) : window_(window), jobId_(jobId) {}

  // Any thread. Negative counts take back bytes that were received but not kept.
  void AddReceived(std::int64_t bytes);
  void SetSizeTotal(std::int64_t bytes);
  void AddSizeTotal(std::int64_t bytes);
  std::int64_t received() const;

  // With a window: reports every tickMs from a timer thread. The window must
  // not belong to the calling thread's caller chain: reports are sent and
  // wait for the window's thread.
  void Start(int tickMs);
  // Stops the reports and, with a window, sends the final one.
  void Finish(bool success);

  // One tick at `nowMs` (exposed for the timer and for tests).
  void Tick(std::int64_t nowMs);

  static std::int64_t NowMs();

 private:
  const platform::WindowHandle window_;
  const int jobId_;
  mutable std::mutex lock_;
  bool running_ = false;
  std::int64_t received_ = 0;
  std::int64_t sizeTotal_ = -1;

  // Tick state, touched by the timer thread (and Finish after it stopped).
  ProgressReport report_;
  std::int64_t measuredAtMs_ = 0;
  std::int64_t receivedAtMeasure_ = 0;
  std::int64_t receivedAtReport_ = -1;
  PeriodicTimer timer_;
};

}  // namespace update

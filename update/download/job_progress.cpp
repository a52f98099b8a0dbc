/*
 * Keeps a job's received and total byte counts under a mutex that any thread may update, and turns
 * them into ProgressReport messages for the window. Start records a speed baseline and runs Tick
 * from a periodic timer. Each Tick copies the counters under the lock and recomputes speed and
 * time left once more than a second has passed. It sends a report only when the count moved or a
 * measurement was made. Finish stops and joins the timer first, so Tick no longer touches the
 * report fields, then sends the final report.
 */
#include "update/download/job_progress.h"

#include <algorithm>
#include <cmath>

namespace update {

namespace {

constexpr std::int64_t kSpeedPeriodMs = 1000;
constexpr double kStillSpeed = 0.000001;

// Gives a whole percent, truncated and clamped to 0-100, so 750 of 1000 gives 75 and a count above
// size gives 100. A size still at its initial -1, or zero, gives 0.
int Percent(std::int64_t received, std::int64_t size) {
  if (size <= 0) return 0;
  return static_cast<int>(std::clamp<double>(static_cast<double>(received) / static_cast<double>(size) * 100, 0, 100));
}

}  // namespace

std::int64_t JobProgress::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void JobProgress::AddReceived(std::int64_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  received_ += bytes;
}

void JobProgress::SetSizeTotal(std::int64_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  sizeTotal_ = bytes;
}

void JobProgress::AddSizeTotal(std::int64_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  sizeTotal_ += bytes;
}

std::int64_t JobProgress::received() const {
  std::lock_guard<std::mutex> lock(lock_);
  return received_;
}

void JobProgress::Start(int tickMs) {
  // Without a window nothing is reported, so no timer thread is started.
  if (window_ == 0) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    running_ = true;
  }
  // This is the baseline for speed, so the first measurement comes from the first tick more than
  // 1000 ms later.
  measuredAtMs_ = NowMs();
  receivedAtMeasure_ = received();
  timer_.Start(tickMs, [this] { Tick(NowMs()); });
}

void JobProgress::Tick(std::int64_t nowMs) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    report_.running = running_ ? 1 : 0;
    report_.received = received_;
    report_.size = sizeTotal_;
    report_.jobId = jobId_;
  }
  bool measured = false;
  const std::int64_t elapsed = nowMs - measuredAtMs_;
  if (elapsed > kSpeedPeriodMs) {
    // Speed is bytes per millisecond over the elapsed period: 3,000,000 bytes in 1500 ms gives
    // 2000. It is negative when bytes were taken back.
    report_.speed = static_cast<double>(report_.received - receivedAtMeasure_) / static_cast<double>(elapsed);
    std::int64_t left = 0;
    // Seconds left are remaining bytes divided by bytes per ms, times 0.001: 6,000,000 bytes at
    // 2000 per ms is 3000 ms, or 3 s. A speed of about zero leaves 0 instead of dividing by it.
    if (std::fabs(report_.speed) > kStillSpeed) {
      left = static_cast<std::int64_t>(static_cast<double>(report_.size - report_.received) / report_.speed * 0.001);
      left = std::max<std::int64_t>(left, 0);
    }
    // Hours are capped at INT16_MAX to fit the field, and minutes and seconds come from the
    // remainder: 3725 s is 1 h 2 min 5 s.
    report_.hours = static_cast<std::int16_t>(std::min<std::int64_t>(left / 3600, INT16_MAX));
    report_.minutes = static_cast<std::int16_t>(left % 3600 / 60);
    report_.seconds = static_cast<std::int16_t>(left % 60);
    measuredAtMs_ = nowMs;
    receivedAtMeasure_ = report_.received;
    measured = true;
  }
  // A stalled job with no new measurement sends nothing, so the window is not flooded with
  // identical reports.
  if (report_.received == receivedAtReport_ && !measured) return;
  report_.percent = Percent(report_.received, report_.size);
  receivedAtReport_ = report_.received;
  // The window's thread is waited for, so &report_ is only read while this call lasts.
  platform::SendMessage(window_, UM_SEGMENT_PROGRESS, reinterpret_cast<std::uintptr_t>(&report_), kProgressRunning);
}

void JobProgress::Finish(bool success) {
  if (window_ == 0) return;
  timer_.Stop();
  {
    std::lock_guard<std::mutex> lock(lock_);
    running_ = false;
    report_.running = 0;
    // On success the final report claims the whole size, even if the counter lags it.
    report_.received = success ? sizeTotal_ : received_;
    report_.size = sizeTotal_;
    report_.jobId = jobId_;
  }
  report_.speed = 0;
  report_.hours = report_.minutes = report_.seconds = 0;
  report_.percent = success ? 100 : Percent(report_.received, report_.size);
  platform::SendMessage(window_, UM_SEGMENT_PROGRESS, reinterpret_cast<std::uintptr_t>(&report_), kProgressFinal);
}

}  // namespace update

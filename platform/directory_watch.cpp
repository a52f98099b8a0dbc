// What every system's watch shares: the queue between the drain thread and
// Read, the wake-up and the counters.
#include "platform/directory_watch.h"

#include <algorithm>
#include <utility>

namespace platform {

// woken_ is set under the queue lock so a waiting Read cannot miss it. WakeSystem then unblocks a
// drain thread waiting in ReadFromSystem.
void DirectoryWatch::Wake() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    woken_ = true;
  }
  queueChanged_.notify_all();
  WakeSystem();
}

// Runs on the drain thread, moving each batch from the system into queue_. A result other than
// kChanges marks the watch ended and stops the loop.
void DirectoryWatch::Drain() {
  for (;;) {
    std::vector<ChangeRecord> batch;
    WatchRead result = ReadFromSystem(&batch);
    bool overflow;
    {
      std::lock_guard<std::mutex> lock(countsMutex_);
      // Overflows the system side counted also make Read answer, even with no records.
      overflow = overflows_ > 0;
    }
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      // Never negative: with maxQueued_ 100 and 100 queued, room is 0, so a batch of 30 is cut to
      // 0 and counted as one overflow.
      size_t room = maxQueued_ - std::min(queue_.size(), maxQueued_);
      if (batch.size() > room) {
        batch.resize(room);
        overflow = true;
        CountOverflow();
      }
      for (ChangeRecord& r : batch) queue_.push_back(std::move(r));
      overflowSeen_ = overflowSeen_ || overflow;
      // The end is stored under the same lock as the last batch, so Read hands both over together.
      if (result != WatchRead::kChanges) {
        ended_ = true;
        endReason_ = result;
      }
    }
    queueChanged_.notify_all();
    if (result != WatchRead::kChanges) return;
  }
}

WatchRead DirectoryWatch::Read(std::vector<ChangeRecord>* records) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  queueChanged_.wait(lock, [this] { return woken_ || !queue_.empty() || overflowSeen_ || ended_; });
  // woken_ is never cleared and is checked before queued records, so every later Read answers
  // kWoken.
  if (woken_) return WatchRead::kWoken;
  if (!queue_.empty() || overflowSeen_) {
    for (ChangeRecord& r : queue_) records->push_back(std::move(r));
    queue_.clear();
    overflowSeen_ = false;
    // The last records of a watch that ended come with its end, as a read
    // straight from the system gives them.
    return ended_ ? endReason_ : WatchRead::kChanges;
  }
  // Reached only when ended_ is set and nothing is queued.
  return endReason_;
}

void DirectoryWatch::CountOverflow() {
  std::lock_guard<std::mutex> lock(countsMutex_);
  ++overflows_;
}

void DirectoryWatch::CountUnwatchedFolder() {
  std::lock_guard<std::mutex> lock(countsMutex_);
  ++unwatched_;
}

void DirectoryWatch::AddWatchedFolders(long delta) {
  std::lock_guard<std::mutex> lock(countsMutex_);
  // delta is negative when folders are forgotten, hence the round trip through long.
  watched_ = static_cast<size_t>(static_cast<long>(watched_) + delta);
}

uint64_t DirectoryWatch::TakeOverflows() {
  std::lock_guard<std::mutex> lock(countsMutex_);
  // Returns the count and resets it to zero, so each overflow is reported once.
  return std::exchange(overflows_, 0);
}

uint64_t DirectoryWatch::TakeUnwatchedFolders() {
  std::lock_guard<std::mutex> lock(countsMutex_);
  return std::exchange(unwatched_, 0);
}

size_t DirectoryWatch::watchedFolders() const {
  std::lock_guard<std::mutex> lock(countsMutex_);
  return watched_;
}

}  // namespace platform

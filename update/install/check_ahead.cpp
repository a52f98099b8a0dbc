#include "update/install/check_ahead.h"

#include <utility>

namespace update {
namespace {

// Files checked but not yet taken, each an open descriptor: a few keep the
// hashing ahead without holding many files open.
constexpr std::size_t kFilesAhead = 4;

}  // namespace

CheckAhead::CheckAhead(const PackageEntries& package, std::vector<std::string> paths)
    : package_(package), paths_(std::move(paths)) {
  if (!paths_.empty()) worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void CheckAhead::Run(std::stop_token stop) {
  for (const std::string& path : paths_) {
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait(lock, stop, [&] { return ready_.size() < kFilesAhead; })) return;
    }
    CheckedFile checked = package_.CheckQuietly(path);
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(checked));
    changed_.notify_all();
  }
}

CheckedFile CheckAhead::Next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !ready_.empty(); });
  CheckedFile checked = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  lock.unlock();
  PackageEntries::LogVerdict(checked);
  return checked;
}

}  // namespace update

#pragma once
// The files of one folder of the package, checked on a thread of its own a
// few files ahead of the copy, so that hashing one file overlaps copying the
// ones before it. Each stays held open (pinned) from its check to its use,
// as a check made right before the use would hold it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "update/install/package_entries.h"

namespace update {

class CheckAhead {
 public:
  // Checks `paths` in their order; `package` must outlive this object.
  CheckAhead(const PackageEntries& package, std::vector<std::string> paths);
  // Stops the checks and closes the files not taken.
  ~CheckAhead() = default;
  CheckAhead(const CheckAhead&) = delete;
  CheckAhead& operator=(const CheckAhead&) = delete;

  // The next path's check, in the order given (waits for it); its log line
  // is written now, when the file's turn has come.
  CheckedFile Next();

 private:
  void Run(std::stop_token stop);

  const PackageEntries& package_;
  const std::vector<std::string> paths_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<CheckedFile> ready_;
  std::jthread worker_;  // last: starts once the members above exist, joined first
};

}  // namespace update

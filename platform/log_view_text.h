#pragma once
// For the log view's back ends: the text on its way to the box, and the copy
// of the shown text that tests of other processes read.
#include <mutex>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/file_io.h"

namespace platform::log_view_detail {

inline constexpr char kMirrorVariable[] = "LUMITRACK_LOG_VIEW_FILE";

// Rewrites the mirror file, when one is named, with the shown text (UTF-8).
inline void MirrorShownText(std::string_view utf8) {
  const std::string mirror = EnvironmentValue(kMirrorVariable);
  if (!mirror.empty()) WriteFileAtomically(mirror, utf8);
}

// The latest text for the box, from any thread: however many calls come
// before the view's thread gets to it, one show is queued and it shows the
// last text.
class PendingText {
 public:
  // Keeps `text`; true when the caller must queue a show to the view's thread.
  bool Set(const std::wstring& text, bool onViewThread) {
    std::lock_guard lock(mutex_);
    pending_ = text;
    if (onViewThread || queued_) return false;
    queued_ = true;
    return true;
  }
  // On the view's thread: the text to show now.
  std::wstring Take() {
    std::lock_guard lock(mutex_);
    queued_ = false;
    return pending_;
  }

 private:
  std::mutex mutex_;
  std::wstring pending_;
  bool queued_ = false;
};

}  // namespace platform::log_view_detail

#pragma once
// For the log view's back ends: the copy of the shown text that tests of
// other processes read.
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

}  // namespace platform::log_view_detail

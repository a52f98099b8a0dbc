#pragma once
// The segmented downloader's progress record and the message that carries it.
#include <cstdint>

#include "platform/window_messages.h"

namespace update {

// wParam: address of a ProgressReport, valid only during the call;
// lParam: kProgressRunning while the job runs, kProgressFinal for the last one.
inline constexpr std::uint32_t UM_SEGMENT_PROGRESS = platform::WM_USER + 400;
inline constexpr std::intptr_t kProgressRunning = 999;
inline constexpr std::intptr_t kProgressFinal = 0;

struct ProgressReport {
  std::int32_t running = 0;  // 1 while the job runs, 0 in the final report
  std::int32_t percent = 0;  // 0-100
  double speed = 0;          // bytes per millisecond
  std::int64_t received = 0;
  std::int64_t size = 0;
  std::int16_t hours = 0;
  std::int16_t minutes = 0;
  std::int16_t seconds = 0;
  std::int32_t jobId = 0;
};

}  // namespace update

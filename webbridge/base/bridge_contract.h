#pragma once
// How other programs reach a running bridge: they find its window by class
// and send it WM_COPYDATA. Kept here so the tests that play those programs
// need nothing of the shell.
#include <cstdint>

namespace webbridge {

inline constexpr char kWindowClass[] = "WEBBRIDGE_112233445566778899";

// wParam of WM_COPYDATA that asks to re-read the watch setting.
inline constexpr std::uintptr_t kWatchSettingChanged = 1;

}  // namespace webbridge

#pragma once
// Windows back end only: kernel handles are kept in UniqueFd. The system
// guarantees that a handle fits in 32 bits (sign-extended), which is what lets
// 32- and 64-bit processes share them, so the int loses nothing.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace platform::windows {

// The most bytes one read, write or hash call is given: their counts are 32-bit.
inline constexpr size_t kMaxCallBytes = size_t{1} << 30;

inline HANDLE ToHandle(int value) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)); }

// Both failure values of the system's calls (null and INVALID_HANDLE_VALUE)
// become the empty -1.
inline int FromHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return -1;
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

}  // namespace platform::windows

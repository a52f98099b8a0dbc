#pragma once
// The progress message of the peer-to-peer library and the record it points to.
#include <cstddef>
#include <cstdint>

#include "platform/window_messages.h"

namespace update {

// wParam: address of a P2PProgressRecord, valid only during the call;
// lParam: kP2PProgressTag (anything else is not a progress report).
inline constexpr std::uint32_t UM_P2P_PROGRESS = platform::WM_USER + 300;
inline constexpr std::intptr_t kP2PProgressTag = 999;

// The library's own record; the updater reads only the two counts.
struct P2PProgressRecord {
  std::uint8_t libraryPrivate[32] = {};
  std::int64_t received = 0;
  std::int64_t total = 0;
};
static_assert(offsetof(P2PProgressRecord, received) == 32 && offsetof(P2PProgressRecord, total) == 40);

}  // namespace update

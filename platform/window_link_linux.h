#pragma once
// How message windows reach each other across processes (internal to the
// platform layer). Each process with windows runs one listener thread that
// serves two kinds of abstract socket names, both scoped like every name:
//   win/<pid>   one request per connection: post, send or probe a window of
//               this process by handle, answered with one reply;
//   cls/<name>/<pid>.<serial>
//               one per published class and window (any number of windows
//               may share a class): a connect is answered with the window
//               handle and closed. Finding a class lists these names.
// Only peers running under our user id are served.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/message_window.h"

namespace platform::window_link {

using platform::kMaxCopyData;

inline constexpr std::uint32_t kFrameMagic = 0x4d57544c;  // "LTWM"
enum class FrameKind : std::uint32_t { kPost = 1, kSend = 2, kProbe = 3 };

struct FrameHeader {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint64_t target;
  std::uint32_t msg;
  std::uint32_t payloadSize;  // WM_COPYDATA data; 0 for everything else
  std::uint64_t wParam;
  std::uint64_t lParam;  // dwData for WM_COPYDATA
};

struct FrameReply {
  std::uint32_t magic;
  std::uint32_t delivered;  // 0: no such window, or it went away
  std::int64_t result;
};

std::string WindowSocketName(std::uint32_t pid);
std::string ClassSocketName(const std::string& className, WindowHandle handle);

// Listener side. StartListener is idempotent; false when this process cannot
// be reached (its name could not be bound).
bool StartListener();
// True as well when the window already published that class.
bool PublishClass(const std::string& className, WindowHandle handle);
// Frees every class name of the window; the names are free on return.
void UnpublishWindow(WindowHandle handle);

// Client side, for handles of other processes.
bool PostRemote(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t SendRemote(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam,
                         std::intptr_t lParam, const void* data, std::size_t size);
bool ProbeRemote(WindowHandle to);
// The live windows that published the class, in no particular order.
std::vector<WindowHandle> FindClass(const std::string& className);

// Delivery to windows of this process, provided by the message windows.
using SendDone = std::function<void(std::intptr_t result, bool ran)>;
bool PostLocal(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
// Queues the message for the window's thread; `done` runs exactly once, on
// that thread after the handler, or with ran = false when the window goes
// away first. False (and `done` dropped) when there is no such window.
bool SendLocalAsync(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam,
                    std::intptr_t lParam, SendDone done);
bool LocalExists(WindowHandle to);

}  // namespace platform::window_link

#pragma once
// What the shell starts and tells once its window exists: the local JSONP
// server and the download watcher. The program wires in the real ones; tests
// pass their own. Passed as a value, so which code runs is decided here in
// the source and never by the linker.
#include <functional>

#include "platform/message_window.h"

namespace webbridge {

struct BridgeServices {
  // Starts the server's listener thread and returns.
  std::function<void()> startJsonpServer;
  // The window that receives the watcher's device notifications.
  std::function<void(platform::WindowHandle)> setWatcherWindow;
  // Re-reads the watcher's on/off setting and switches it accordingly.
  std::function<void()> applyWatchSetting;
};

}  // namespace webbridge

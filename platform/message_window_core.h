#pragma once
// Between the message windows' system back ends and what they share
// (message_window_common.cpp); internal to the platform layer.
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/message_window.h"

namespace platform::window_detail {

// What RunModal answers when its window is destroyed under it (or the
// application quits under it).
constexpr int kModalAborted = -1;

// Every window's first procedure: its object's WindowProc while the window
// lives, then the back end's default.
std::intptr_t ClassProcedure(WindowHandle h, std::uint32_t msg, std::uintptr_t w, std::intptr_t l);
// The back end's answer to a message for a window whose object let go of it.
std::intptr_t DefaultClassProcedure(WindowHandle h, std::uint32_t msg, std::uintptr_t w, std::intptr_t l);

// The state every back end keeps alike; each back end's WindowCore adds the
// system's part.
struct WindowCoreBase {
  MessageWindow* owner = nullptr;
  WindowProcedure procedure = &ClassProcedure;  // window thread only
  WindowHandle handle = 0;
  // A window belongs to the thread that made it.
  std::thread::id thread = std::this_thread::get_id();
  bool destroyed = false;  // window thread only
  bool endPending = false;
  int endCode = 0;

  std::intptr_t Dispatch(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
    return procedure(handle, msg, w, l);
  }
  std::intptr_t OwnWindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
    return owner->WindowProc(msg, w, l);
  }
  bool OnOwnThread() const { return std::this_thread::get_id() == thread; }
};

// This process's live windows by handle.
struct WindowTable {
  std::mutex lock;
  std::unordered_map<WindowHandle, WindowCoreBase*> windows;
};
// Never destroyed: workers may still post while the process exits.
WindowTable& Windows();

// The live window of this process with that handle when the caller runs on
// its thread (only that thread destroys it, so it stays valid for the call);
// null otherwise.
WindowCoreBase* OwnThreadCore(WindowHandle window);

}  // namespace platform::window_detail

#pragma once
// Window hooks: an object that is not a window sees the messages of one, by
// subclassing it. Several hooks may hook one window; they form a chain, the
// newest first, and each passes what it gets on to the next, the last to the
// window's own procedure. The hooks of a window are undone before its last
// message (WM_NCDESTROY) reaches it. On the window's thread only.
#include <cstdint>

#include "platform/message_window.h"

namespace update {

// One hook on one window; derive and override WindowProc to see its messages.
class CSubclassWnd {
 public:
  CSubclassWnd() = default;
  // Destroying a hook unhooks it.
  virtual ~CSubclassWnd();
  CSubclassWnd(const CSubclassWnd&) = delete;
  CSubclassWnd& operator=(const CSubclassWnd&) = delete;

  // Hooks `window` (at the head of its chain), or with 0 unhooks. A hook
  // already on a window leaves it first. False when the window cannot be
  // subclassed (not a live window of this thread).
  bool HookWindow(platform::WindowHandle window);

  platform::WindowHandle hookedWindow() const { return window_; }

  // The message the common procedure is handling on this thread, while it does.
  struct Message {
    platform::WindowHandle window;
    std::uint32_t msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
  };
  static const Message* CurrentMessage();

 protected:
  // Passes the message to the next hook, or after the last to the window's
  // own procedure. Overrides call it at the end.
  virtual std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

 private:
  friend struct HookRegistry;
  void Unhook();

  platform::WindowHandle window_ = 0;
  platform::WindowProcedure previous_ = nullptr;
  CSubclassWnd* next_ = nullptr;
};

}  // namespace update

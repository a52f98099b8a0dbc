#pragma once
// Message windows: objects that receive numbered messages on the thread that
// created them, like windows with a window procedure. Workers post or send
// messages to a window instead of touching it. A window can also be reached
// from other processes of the same user and machine root, by its handle or,
// once published, by class name.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_messages.h"

namespace platform {

// Numeric, so it travels in messages and on command lines like an HWND.
// Holds the owning process id in its upper half. 0 = no window.
using WindowHandle = std::uint64_t;

// Largest WM_COPYDATA payload SendCopyData carries.
inline constexpr std::size_t kMaxCopyData = 16u << 20;

namespace window_detail {
struct WindowCoreBase;
}

class MessageWindow {
 public:
  // Create on a thread that runs a message loop (the application's, a modal
  // loop, or a nested event loop); the window lives on that thread and must
  // be destroyed there.
  MessageWindow();
  virtual ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  WindowHandle handle() const;

  // Makes the window findable by FindWindowByClass from any process of this
  // user and machine root. Any number of windows may publish one class, as
  // on Windows. False when the name could not be taken (the system refused)
  // or the window is destroyed; true again for a class already published.
  bool Publish(const std::string& className);

  // Queues a message; any thread. False once the window is destroyed.
  bool Post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
  // Runs the handler and answers its result: directly on the window's own
  // thread, otherwise waiting until the window's thread ran it. 0 when the
  // window is destroyed before it could run. The waiting thread handles no
  // messages meanwhile, so two threads must not send to each other's windows
  // at the same time.
  std::intptr_t Send(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

  // WM_TIMER with wParam = id every `ms` milliseconds; setting an id again
  // restarts it. Any thread.
  bool SetTimer(std::uintptr_t id, std::uint32_t ms);
  bool KillTimer(std::uintptr_t id);

  // A nested message loop on the window's thread, as a modal dialog runs;
  // answers the code given to EndModal. EndModal before RunModal makes the
  // next RunModal return at once. EndModal works from any thread.
  int RunModal();
  void EndModal(int code);

  // Like DestroyWindow: WM_DESTROY, then WM_NCDESTROY, go through the window's
  // procedure (hooks included), then the window stops
  // receiving messages, its timers stop and its class names are released.
  void Destroy();
  bool destroyed() const;

 protected:
  // The window procedure. The default answers WM_CLOSE with Destroy() and
  // everything else with 0, like the default window procedure; overrides call
  // it for what they do not handle.
  virtual std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam,
                                   std::intptr_t lParam);

 private:
  friend struct window_detail::WindowCoreBase;
  std::unique_ptr<window_detail::WindowCoreBase> core_;
};

// A window procedure. Every window starts with its class's, which runs the
// window object's WindowProc; replacing it subclasses the window.
using WindowProcedure = std::intptr_t (*)(WindowHandle, std::uint32_t, std::uintptr_t,
                                          std::intptr_t);

// GetWindowLongPtr / SetWindowLongPtr with GWLP_WNDPROC, for a live window of
// this process, on that window's thread; null otherwise. Set answers the
// procedure it replaced and refuses a null one.
WindowProcedure GetWindowProcedure(WindowHandle window);
WindowProcedure SetWindowProcedure(WindowHandle window, WindowProcedure procedure);
// CallWindowProc: runs `procedure` for the window; 0 for a null procedure.
std::intptr_t CallWindowProcedure(WindowProcedure procedure, WindowHandle window,
                                  std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

// RegisterWindowMessage: the same name answers the same number (0xC000 to
// 0xFFFF) for the life of the process; 0 for an empty name or when all are used.
std::uint32_t RegisterWindowMessage(const std::string& name);

// Posts the message to every live window of this process (a broadcast to the
// process's windows). Any thread.
void PostToAllWindows(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

// Runs `work` on the thread of a window of this process: at once when called
// there, otherwise queued behind the messages already posted. False when no
// such window lives; queued work is dropped if the window goes away first.
bool RunOnWindowThread(WindowHandle window, std::function<void()> work);
// True when the caller runs on the thread of that live window of this process.
bool IsWindowThread(WindowHandle window);

// Routing by handle, to a window of this process or of another process.
// Between processes, Post carries the three integers; Send waits for the
// handler's result, and a WM_COPYDATA message carries the CopyDataStruct's
// data, which the receiver sees during its call. WM_COPYDATA cannot be posted.
bool PostMessage(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t SendMessage(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam,
                          std::intptr_t lParam);
std::intptr_t SendCopyData(WindowHandle to, std::uintptr_t wParam, std::uintptr_t dwData,
                           const void* data, std::size_t size);

// Like FindWindowA by class name: one live published window of this user and
// machine root (any one, when several share the class), or 0.
WindowHandle FindWindowByClass(const std::string& className);

// Every live window that published the class, in no particular order.
std::vector<WindowHandle> FindWindowsByClass(const std::string& className);

// The id of the process that owns the window (GetWindowThreadProcessId's
// answer); 0 for no window. Says nothing about whether the window lives.
int WindowProcessId(WindowHandle handle);

// True while a window with that handle exists (in any process).
bool IsWindow(WindowHandle handle);

}  // namespace platform

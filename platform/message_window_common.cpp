// What the message windows do alike on every system, over the back end's
// windows.
#include "platform/message_window.h"
#include "platform/message_window_core.h"

#include <utility>

namespace platform {
namespace window_detail {

// Built on the first call, which is thread-safe as a function-local static, and never freed, so
// every thread shares one table under its one lock.
WindowTable& Windows() {
  static auto* table = new WindowTable;
  return *table;
}

WindowCoreBase* OwnThreadCore(WindowHandle h) {
  std::lock_guard<std::mutex> g(Windows().lock);
  auto it = Windows().windows.find(h);
  // Both checks run under the table's lock. An unknown handle and another thread's live window
  // both give null, so callers cannot tell them apart.
  if (it == Windows().windows.end() || !it->second->OnOwnThread()) return nullptr;
  return it->second;
}

// The lookup fails once the window is unlisted or when called from another thread; either way the
// message goes to the back end's default procedure instead of the object.
std::intptr_t ClassProcedure(WindowHandle h, std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
  WindowCoreBase* core = OwnThreadCore(h);
  return core ? core->OwnWindowProc(msg, w, l) : DefaultClassProcedure(h, msg, w, l);
}

namespace {

WindowProcedure* OwnThreadProcedure(WindowHandle h) {
  WindowCoreBase* core = OwnThreadCore(h);
  return core ? &core->procedure : nullptr;
}

}  // namespace
}  // namespace window_detail

WindowProcedure GetWindowProcedure(WindowHandle window) {
  WindowProcedure* slot = window_detail::OwnThreadProcedure(window);
  return slot ? *slot : nullptr;
}

WindowProcedure SetWindowProcedure(WindowHandle window, WindowProcedure procedure) {
  WindowProcedure* slot = window_detail::OwnThreadProcedure(window);
  // A null procedure is never stored, and the slot starts as ClassProcedure, so a null result here
  // always means nothing changed.
  if (!slot || !procedure) return nullptr;
  return std::exchange(*slot, procedure);
}

std::intptr_t CallWindowProcedure(WindowProcedure procedure, WindowHandle window, std::uint32_t msg,
                                  std::uintptr_t wParam, std::intptr_t lParam) {
  return procedure ? procedure(window, msg, wParam, lParam) : 0;
}

// A destroyed window is unlisted, so it answers false on its own thread too.
bool IsWindowThread(WindowHandle window) { return window_detail::OwnThreadProcedure(window) != nullptr; }

std::intptr_t SendCopyData(WindowHandle to, std::uintptr_t wParam, std::uintptr_t dwData, const void* data,
                           std::size_t size) {
  if (size > kMaxCopyData) return 0;
  // The struct lives on this stack only while the synchronous send runs. An empty payload carries
  // a null pointer, so the receiver is never handed `data` for zero bytes.
  CopyDataStruct cds{dwData, static_cast<std::uint32_t>(size), size ? data : nullptr};
  return SendMessage(to, WM_COPYDATA, wParam, reinterpret_cast<std::intptr_t>(&cds));
}

WindowHandle FindWindowByClass(const std::string& className) {
  std::vector<WindowHandle> found = FindWindowsByClass(className);
  return found.empty() ? 0 : found.front();
}

// Both back ends put the process id in the high 32 bits, e.g. pid 1234 gives 0x000004D2xxxxxxxx
// and answers 1234.
int WindowProcessId(WindowHandle handle) { return static_cast<int>(handle >> 32); }

}  // namespace platform

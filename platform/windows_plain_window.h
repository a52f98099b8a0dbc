#pragma once
// Windows back end only: top-level windows of the layer's own that are not
// message windows (the log view, containers of views), and the small calls
// every native control needs.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/control_rect.h"

namespace platform::windows {

class PlainWindow {
 public:
  // Answers a message, or nullopt for the default window procedure's answer.
  using Handler = std::function<std::optional<LRESULT>(UINT msg, WPARAM wParam, LPARAM lParam)>;

  // Created hidden on the calling thread, which must run its messages; a
  // child of `parent` (with `id`) when one is given, else top-level.
  PlainWindow(const std::wstring& title, DWORD style, ControlRect rect, Handler handler, HWND parent = nullptr,
              int id = 0);
  ~PlainWindow();
  PlainWindow(const PlainWindow&) = delete;
  PlainWindow& operator=(const PlainWindow&) = delete;

  // Null once the window is gone (a parent destroys its children).
  HWND hwnd() const { return hwnd_; }
  bool OnOwnThread() const;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  Handler handler_;
  HWND hwnd_ = nullptr;
};

// A child control of `parent` with the id, shown, in the parent's default font.
HWND CreateControl(HWND parent, const wchar_t* windowClass, const std::wstring& text, DWORD style,
                   ControlRect rect, int id);
std::wstring WindowText(HWND window);
// A child's place in its parent's client area.
ControlRect ChildRect(HWND child);
bool IsShown(HWND window);  // its own flag, whatever its parent's

}  // namespace platform::windows

#pragma once
// A small top-level window that shows a read-only, multi-line text and one
// push button: the bridge's test view. Created hidden and without controls;
// the owner adds the controls and shows it, like a window procedure creating
// its children during creation.
//
// LUMITRACK_LOG_VIEW_FILE, when set, names a file that is rewritten (UTF-8)
// with the text box's content each time the box shows a new text, so another
// process can see what the view shows.
#include <functional>
#include <memory>
#include <string>

#include "platform/control_rect.h"

namespace platform {

class LogView {
 public:
  // Create and use on the user-interface thread (SetText excepted).
  explicit LogView(const std::wstring& title);
  ~LogView();
  LogView(const LogView&) = delete;
  LogView& operator=(const LogView&) = delete;

  void CreateControls(const std::wstring& text, ControlRect textRect, const std::wstring& caption,
                      ControlRect buttonRect);
  void DestroyControls();
  void Show(bool shown);

  // Replaces the text box's content; any thread. The box always ends up with
  // the text of the latest call, whatever the order in which threads ran.
  void SetText(const std::wstring& text);

  // Called on the user-interface thread.
  void OnButtonClicked(std::function<void()> callback);
  // The user closed the window. The view itself is only hidden then: its
  // owner decides what closing means and must not delete it inside the call.
  void OnClosed(std::function<void()> callback);

  // What a user sees and does; for tests.
  bool visible() const;
  bool hasControls() const;
  std::wstring title() const;
  std::wstring text() const;
  std::wstring caption() const;
  ControlRect textRect() const;
  ControlRect buttonRect() const;
  void ClickButton();
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

#pragma once
// Between a dialog and its system back end (internal to the platform layer):
// the dialog keeps its controls by id and does the rest of the bookkeeping;
// the back end builds the window and works each control.
#include <map>
#include <memory>
#include <string>

#include "platform/dialog.h"

namespace platform::dialog_detail {

struct DialogItem {
  NativeWidget* control = nullptr;
  ControlKind kind = ControlKind::Static;
};

// The system's window of a created dialog and what it draws with. Calls come
// on the dialog's thread.
class DialogWidgets {
 public:
  virtual ~DialogWidgets() = default;

  std::map<int, DialogItem> items;

  // A control of the template, in the window; null when the system refused.
  virtual NativeWidget* Build(const ControlTemplate& c) = 0;
  virtual void Destroy(NativeWidget* control) = 0;

  virtual void SetText(NativeWidget* control, const std::wstring& text) = 0;
  virtual std::wstring Text(NativeWidget* control) const = 0;
  virtual void Show(NativeWidget* control, bool shown) = 0;
  virtual bool IsShown(NativeWidget* control) const = 0;
  virtual void Enable(NativeWidget* control, bool enabled) = 0;
  virtual bool IsEnabled(NativeWidget* control) const = 0;
  virtual void Move(NativeWidget* control, ControlRect rect) = 0;
  virtual ControlRect Place(NativeWidget* control) const = 0;
  virtual void Redraw(NativeWidget* control) = 0;
  virtual void SetProgressRange(NativeWidget* control, int low, int high) = 0;
  virtual void SetProgressPos(NativeWidget* control, int pos) = 0;
  virtual int ProgressPos(NativeWidget* control) const = 0;

  // The window itself; its place is that of its client area.
  virtual NativeWidget* Window() = 0;
  virtual void MoveWindow(ControlRect rect) = 0;
  virtual void ShowWindow(DialogShow how) = 0;
  virtual void SetForeground() = 0;
  virtual void RedrawWindow() = 0;
  virtual ControlRect WindowRect() const = 0;
  virtual bool IsWindowShown() const = 0;
  virtual bool IsMinimized() const = 0;

  // What the window procedure does for the window's own look and drag before
  // the dialog sees the message; true when `result` is the answer.
  virtual bool Handle(std::uint32_t, std::uintptr_t, std::intptr_t, std::intptr_t*) { return false; }

  NativeWidget* Item(int id) const {
    auto it = items.find(id);
    return it == items.end() ? nullptr : it->second.control;
  }
};

// The back end's window for `dialog` with the template's look, no controls
// yet; null when the system refused.
std::unique_ptr<DialogWidgets> MakeDialogWidgets(Dialog& dialog, const DialogTemplate& layout);

}  // namespace platform::dialog_detail

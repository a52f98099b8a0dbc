#pragma once
// Dialogs built from a template table and addressed by control id, as a
// dialog procedure addresses its controls. A dialog is a message window: it
// receives posted and sent messages, timers with their ids, and reports what
// the user does as messages to its own WindowProc:
//   WM_INITDIALOG              once, when Create built the window
//   WM_COMMAND                 a click: MakeCommandParam(id, BN_CLICKED or STN_CLICKED)
//   WM_COMMAND IDOK / IDCANCEL the dialog's OK and cancel (OnOK / OnCancel)
//   WM_LBUTTONDOWN             a press on the background, MakePointParam(x, y)
//   WM_SIZE SIZE_MINIMIZED     the window was minimised
//   WM_CLOSE                   the system asked to close it; the default turns
//                              it into the cancel command
// Create and use a dialog on the user-interface thread. The control and
// window operations that change something may be called from any thread:
// from elsewhere they are queued to the dialog's thread. The operations that
// read are for the dialog's thread only.
#include <functional>
#include <memory>
#include <string>

#include "platform/dialog_template.h"
#include "platform/html_view.h"
#include "platform/message_window.h"

namespace platform {

namespace dialog_detail {
class DialogWidgets;
}

enum class DialogShow { Hide, Normal, Minimize };

// A dialog is also a container: a view may take a placeholder control's place.
class Dialog : public MessageWindow, public ControlContainer {
 public:
  explicit Dialog(DialogTemplate layout);
  ~Dialog() override;

  // Builds the window (hidden) and its controls, then runs WM_INITDIALOG.
  // Once; later calls answer true and do nothing.
  bool Create();
  // Create when needed, show the window where it is, and run a nested
  // message loop until EndDialog; answers EndDialog's code, or -1 when the
  // window was destroyed meanwhile. The window is hidden afterwards.
  int DoModal();
  // Hides the window and, when DoModal runs, ends it with `code`.
  void EndDialog(int code);
  bool inModalLoop() const { return modal_; }

  // Controls by id. False (or empty) for an id the template lacks.
  bool SetItemText(int id, const std::wstring& text);
  bool ShowItem(int id, bool shown);
  bool MoveItem(int id, ControlRect rect);
  bool EnableItem(int id, bool enabled);
  bool SetProgressRange(int id, int low, int high);
  bool SetProgressPos(int id, int pos);
  bool RedrawItem(int id);
  void Redraw();

  std::wstring ItemText(int id) const;
  // The control's own visibility flag, whatever the window's.
  bool IsItemShown(int id) const;
  bool IsItemEnabled(int id) const;
  ControlRect ItemRect(int id) const;
  int ProgressPos(int id) const;
  bool HasItem(int id) const;

  // ControlContainer, on the dialog's thread.
  bool GetControlRect(int id, ControlRect* rect) const override;
  bool DestroyControl(int id) override;
  NativeWidget* ChildParent() override;

  // The window.
  void MoveWindow(ControlRect rect);
  void ShowWindow(DialogShow how);
  void SetForeground();
  ControlRect WindowRect() const;
  bool IsWindowShown() const;
  bool IsMinimized() const;
  // Moves the window with the mouse until the button that is down now is
  // released, as a press on the caption would; for WM_LBUTTONDOWN.
  void BeginCaptionDrag();

  // The desktop's work area (without panels and task bars).
  static ControlRect WorkArea();

  // What a user does, for tests: a click on a control (as a press and
  // release inside it), a press on the background at (x, y), the window's
  // close box, the minimise box.
  void ClickItem(int id);
  void PressBackground(int x, int y);
  void CloseBySystem();
  void MinimizeBySystem();
  // Moves the mouse by (dx, dy) with the left button down, then releases it.
  void DragMouse(int dx, int dy);
  // The window as it looks now; written as PNG. False on failure.
  bool SaveImage(const std::string& pngPath) const;

 protected:
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam,
                           std::intptr_t lParam) override;
  // Handlers of WM_INITDIALOG and of IDOK / IDCANCEL; the defaults end the
  // dialog with IDOK / IDCANCEL.
  virtual bool OnInitDialog() { return true; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

 private:
  bool IsProgress(int id) const;
  // Runs `change` on control `id` on the dialog's thread (now there, queued
  // from elsewhere); false for an unknown id or a dialog not created.
  bool ChangeItem(int id, std::function<void(dialog_detail::DialogWidgets&, NativeWidget*)> change);
  // The same for the window; nothing before Create.
  void ChangeWindow(std::function<void(dialog_detail::DialogWidgets&)> change);
  DialogTemplate layout_;
  std::unique_ptr<dialog_detail::DialogWidgets> widgets_;
  bool modal_ = false;
};

}  // namespace platform

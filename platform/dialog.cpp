// What dialogs do alike on every system: the controls by id, the queueing of
// changes to the dialog's thread, the window procedure and the modal loop.
#include "platform/dialog.h"

#include <utility>

#include "platform/dialog_widgets.h"

namespace platform {

using dialog_detail::DialogWidgets;

Dialog::Dialog(DialogTemplate layout) : layout_(std::move(layout)) {}

Dialog::~Dialog() {
  // The controls' last messages reach a dialog that no longer has them.
  std::unique_ptr<DialogWidgets> gone = std::move(widgets_);
}

bool Dialog::Create() {
  if (widgets_) return true;
  std::unique_ptr<DialogWidgets> widgets = dialog_detail::MakeDialogWidgets(*this, layout_);
  if (!widgets) return false;
  for (const ControlTemplate& c : layout_.controls) {
    // A control whose Build returns null is not recorded, so HasItem answers false for its id and
    // every by-id call on it fails.
    if (NativeWidget* control = widgets->Build(c)) widgets->items[c.id] = {control, c.kind};
  }
  // Installed before WM_INITDIALOG, so OnInitDialog and WindowProc's widget handling already find
  // every control.
  widgets_ = std::move(widgets);
  Send(WM_INITDIALOG, 0, 0);
  return true;
}

int Dialog::DoModal() {
  Create();
  // Create's result is not checked here; when destroyed() reports the window gone, no loop runs
  // and -1 is returned.
  if (destroyed()) return -1;
  ShowWindow(DialogShow::Normal);
  // modal_ is true only around RunModal, so EndDialog calls EndModal only while the loop runs;
  // outside it, EndDialog just hides the window.
  modal_ = true;
  int code = RunModal();
  modal_ = false;
  ShowWindow(DialogShow::Hide);  // nothing to do for a destroyed one
  return code;
}

void Dialog::EndDialog(int code) {
  ShowWindow(DialogShow::Hide);
  if (modal_) EndModal(code);
}

// The id is checked on the calling thread and the change is handed to RunOnWindowThread. True
// means only that the id existed then, not that the change has been applied.
bool Dialog::ChangeItem(int id, std::function<void(DialogWidgets&, NativeWidget*)> change) {
  if (!HasItem(id)) return false;
  // Looked up again there: the control may be gone by then.
  RunOnWindowThread(handle(), [this, id, change = std::move(change)] {
    if (NativeWidget* control = widgets_ ? widgets_->Item(id) : nullptr) change(*widgets_, control);
  });
  return true;
}

void Dialog::ChangeWindow(std::function<void(DialogWidgets&)> change) {
  // With no widgets yet, window changes are dropped rather than queued; MoveWindow keeps its
  // rectangle in layout_ for that case.
  if (!widgets_) return;
  RunOnWindowThread(handle(), [this, change = std::move(change)] {
    if (widgets_) change(*widgets_);
  });
}

bool Dialog::SetItemText(int id, const std::wstring& text) {
  // The text is copied into the closure because the change may run later on another thread, after
  // the caller's string is gone.
  return ChangeItem(id, [text](DialogWidgets& w, NativeWidget* c) { w.SetText(c, text); });
}

bool Dialog::ShowItem(int id, bool shown) {
  return ChangeItem(id, [shown](DialogWidgets& w, NativeWidget* c) { w.Show(c, shown); });
}

bool Dialog::MoveItem(int id, ControlRect rect) {
  return ChangeItem(id, [rect](DialogWidgets& w, NativeWidget* c) { w.Move(c, rect); });
}

bool Dialog::EnableItem(int id, bool enabled) {
  return ChangeItem(id, [enabled](DialogWidgets& w, NativeWidget* c) { w.Enable(c, enabled); });
}

// Only ids recorded as ControlKind::Progress count, so progress calls on other controls return
// false and ProgressPos answers -1.
bool Dialog::IsProgress(int id) const {
  if (!widgets_) return false;
  auto it = widgets_->items.find(id);
  return it != widgets_->items.end() && it->second.kind == ControlKind::Progress;
}

bool Dialog::SetProgressRange(int id, int low, int high) {
  if (!IsProgress(id)) return false;
  return ChangeItem(id, [low, high](DialogWidgets& w, NativeWidget* c) { w.SetProgressRange(c, low, high); });
}

bool Dialog::SetProgressPos(int id, int pos) {
  if (!IsProgress(id)) return false;
  return ChangeItem(id, [pos](DialogWidgets& w, NativeWidget* c) { w.SetProgressPos(c, pos); });
}

bool Dialog::RedrawItem(int id) {
  return ChangeItem(id, [](DialogWidgets& w, NativeWidget* c) { w.Redraw(c); });
}

void Dialog::Redraw() {
  ChangeWindow([](DialogWidgets& w) { w.RedrawWindow(); });
}

std::wstring Dialog::ItemText(int id) const {
  NativeWidget* c = widgets_ ? widgets_->Item(id) : nullptr;
  return c ? widgets_->Text(c) : std::wstring();
}

bool Dialog::IsItemShown(int id) const {
  NativeWidget* c = widgets_ ? widgets_->Item(id) : nullptr;
  return c && widgets_->IsShown(c);
}

bool Dialog::IsItemEnabled(int id) const {
  NativeWidget* c = widgets_ ? widgets_->Item(id) : nullptr;
  return c && widgets_->IsEnabled(c);
}

// An unknown id leaves the zero-initialised rectangle, so the answer is {0, 0, 0, 0}.
ControlRect Dialog::ItemRect(int id) const {
  ControlRect rect{};
  GetControlRect(id, &rect);
  return rect;
}

int Dialog::ProgressPos(int id) const {
  if (!IsProgress(id)) return -1;
  return widgets_->ProgressPos(widgets_->Item(id));
}

bool Dialog::HasItem(int id) const { return widgets_ && widgets_->items.count(id); }

bool Dialog::GetControlRect(int id, ControlRect* rect) const {
  NativeWidget* c = widgets_ ? widgets_->Item(id) : nullptr;
  if (!c) return false;
  if (rect) *rect = widgets_->Place(c);
  return true;
}

// Erased from items before the widget is destroyed, so later HasItem checks and queued changes for
// this id find nothing.
bool Dialog::DestroyControl(int id) {
  NativeWidget* c = widgets_ ? widgets_->Item(id) : nullptr;
  if (!c) return false;
  widgets_->items.erase(id);
  widgets_->Destroy(c);
  return true;
}

NativeWidget* Dialog::ChildParent() { return widgets_ ? widgets_->Window() : nullptr; }

// Before Create the rectangle is stored in layout_, which Create passes to MakeDialogWidgets;
// afterwards the move goes through ChangeWindow.
void Dialog::MoveWindow(ControlRect rect) {
  if (!widgets_) {
    layout_.rect = rect;
    return;
  }
  ChangeWindow([rect](DialogWidgets& w) { w.MoveWindow(rect); });
}

void Dialog::ShowWindow(DialogShow how) {
  ChangeWindow([how](DialogWidgets& w) { w.ShowWindow(how); });
}

void Dialog::SetForeground() {
  ChangeWindow([](DialogWidgets& w) { w.SetForeground(); });
}

// Before Create this is the template's rectangle, including one set by MoveWindow.
ControlRect Dialog::WindowRect() const { return widgets_ ? widgets_->WindowRect() : layout_.rect; }

bool Dialog::IsWindowShown() const { return widgets_ && widgets_->IsWindowShown(); }

bool Dialog::IsMinimized() const { return widgets_ && widgets_->IsMinimized(); }

std::intptr_t Dialog::WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  // The widgets see each message first; when they handle it, their result is returned and the
  // dialog's own handling is skipped.
  if (std::intptr_t handled = 0; widgets_ && widgets_->Handle(msg, wParam, lParam, &handled)) return handled;
  switch (msg) {
    case WM_INITDIALOG:
      return OnInitDialog() ? 1 : 0;
    case WM_COMMAND:
      // Only IDOK and IDCANCEL are acted on here; any other command id just returns 0.
      if (CommandId(wParam) == IDOK) OnOK();
      if (CommandId(wParam) == IDCANCEL) OnCancel();
      return 0;
    case WM_CLOSE:
      // As the default dialog procedure does: closing is the cancel command.
      Send(WM_COMMAND, MakeCommandParam(IDCANCEL, BN_CLICKED), 0);
      return 0;
    case WM_DESTROY:
      if (widgets_) widgets_->ShowWindow(DialogShow::Hide);
      return 0;
    default:
      return MessageWindow::WindowProc(msg, wParam, lParam);
  }
}

}  // namespace platform

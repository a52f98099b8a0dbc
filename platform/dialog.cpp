// What dialogs do alike on every system, over the back end's windows.
#include "platform/dialog.h"

namespace platform {

int Dialog::DoModal() {
  Create();
  if (destroyed()) return -1;
  ShowWindow(DialogShow::Normal);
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

}  // namespace platform

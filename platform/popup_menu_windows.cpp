#include "platform/popup_menu_show.h"
// Before <windows.h>: the layer's names, not the system's macros.
#include "platform/message_window_windows.h"

#include <windows.h>

#include "platform/windows_display.h"

namespace platform::popup_menu_detail {

void ShowAtCursor(const PopupMenu& menu, WindowHandle owner) {
  HWND window = NativeWindow(owner);
  if (!window || !windows::UserCanSeeWindows()) return;
  HMENU shown = ::CreatePopupMenu();
  if (!shown) return;
  for (const MenuItem& item : menu.items) {
    if (item.command == 0) {
      ::AppendMenuW(shown, MF_SEPARATOR, 0, nullptr);
    } else {
      ::AppendMenuW(shown, MF_STRING, item.command, item.text.c_str());
    }
  }
  if (menu.defaultItem >= 0) ::SetMenuDefaultItem(shown, static_cast<UINT>(menu.defaultItem), TRUE);
  POINT at{};
  ::GetCursorPos(&at);
  // A menu opened for a tray icon closes on a click elsewhere only when its
  // owner is in front; the null message after it lets the menu go for good.
  ::SetForegroundWindow(window);
  const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(
      shown, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, window, nullptr));
  ::PostMessageW(window, WM_NULL, 0, 0);
  ::DestroyMenu(shown);
  if (chosen != 0) ::PostMessageW(window, WM_COMMAND, chosen, 0);
}

}  // namespace platform::popup_menu_detail

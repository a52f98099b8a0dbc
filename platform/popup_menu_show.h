#pragma once
// For the popup menu's back ends: showing a menu to the user.
#include "platform/popup_menu.h"

namespace platform::popup_menu_detail {

// Shows the menu at the cursor and waits until the user chose (the command
// is posted to `owner` as WM_COMMAND) or dismissed it. Shows nothing where
// no user could answer.
void ShowAtCursor(const PopupMenu& menu, WindowHandle owner);

}  // namespace platform::popup_menu_detail

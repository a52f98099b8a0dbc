#pragma once
// Context menus: a menu is plain data (the items of a menu resource, which
// the owner may rename and delete before showing it); TrackPopupMenu shows it
// at the cursor and the chosen command reaches the owner window as WM_COMMAND.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_window.h"

namespace platform {

struct MenuItem {
  std::uint32_t command = 0;  // 0 for a separator
  std::wstring text;
};

struct PopupMenu {
  std::vector<MenuItem> items;
  int defaultItem = -1;  // position of the item drawn as the default, -1 = none

  // ModifyMenu by command: false when no item carries it.
  bool RenameCommand(std::uint32_t command, const std::wstring& text);
  // DeleteMenu by position: false past the end.
  bool DeleteAt(std::size_t position);
  // SetMenuDefaultItem by position: false past the end.
  bool SetDefaultItem(std::size_t position);
};

// A menu resource: its popups (GetSubMenu by position).
struct Menu {
  std::vector<PopupMenu> popups;
};

// Shows the menu at the cursor and waits until the user chose or dismissed it;
// a chosen command is posted to `owner` as WM_COMMAND (wParam = command).
// Without a display a user can reach (the offscreen platform) nothing is
// shown and nothing is chosen. False for an empty menu or a missing owner.
bool TrackPopupMenu(const PopupMenu& menu, WindowHandle owner);

// The menu TrackPopupMenu was last given in this process, shown or not; for
// tests, which read what a user would have seen.
std::optional<PopupMenu> LastTrackedPopupMenu();

}  // namespace platform

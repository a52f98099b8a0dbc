/*
 * Edits menus as plain data and keeps a process-wide copy of the menu last handed to
 * TrackPopupMenu. That copy is taken before the back end's ShowAtCursor runs, so a test can read
 * it even where nothing is shown.
 */
#include "platform/popup_menu.h"

#include <mutex>

#include "platform/popup_menu_show.h"

namespace platform {
namespace {

std::mutex lastLock;
std::optional<PopupMenu>& Last() {
  static std::optional<PopupMenu> last;
  return last;
}

}  // namespace

bool PopupMenu::RenameCommand(std::uint32_t command, const std::wstring& text) {
  for (MenuItem& item : items) {
    // Command 0 never matches, so separators cannot be renamed; only the first item carrying the
    // command changes.
    if (item.command != command || command == 0) continue;
    item.text = text;
    return true;
  }
  return false;
}

bool PopupMenu::DeleteAt(std::size_t position) {
  if (position >= items.size()) return false;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
  // Keeps the default on its item: with defaultItem 2, deleting position 0 makes it 1, and
  // deleting position 2 clears it to -1.
  if (defaultItem == static_cast<int>(position)) defaultItem = -1;
  else if (defaultItem > static_cast<int>(position)) --defaultItem;
  return true;
}

bool PopupMenu::SetDefaultItem(std::size_t position) {
  if (position >= items.size()) return false;
  defaultItem = static_cast<int>(position);
  return true;
}

bool TrackPopupMenu(const PopupMenu& menu, WindowHandle owner) {
  if (menu.items.empty() || !IsWindow(owner)) return false;
  {
    std::lock_guard<std::mutex> g(lastLock);
    // Recorded under the lock before showing, because ShowAtCursor waits for the user.
    Last() = menu;
  }
  popup_menu_detail::ShowAtCursor(menu, owner);
  return true;
}

std::optional<PopupMenu> LastTrackedPopupMenu() {
  std::lock_guard<std::mutex> g(lastLock);
  return Last();
}

}  // namespace platform

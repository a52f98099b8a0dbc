#include "platform/popup_menu.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <mutex>

namespace platform {
namespace {

std::mutex lastLock;
std::optional<PopupMenu>& Last() {
  static std::optional<PopupMenu> last;
  return last;
}

// Platforms where no user sees or answers a menu: showing one would wait forever.
bool UserCanAnswer() {
  const QString name = QGuiApplication::platformName();
  return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

}  // namespace

bool PopupMenu::RenameCommand(std::uint32_t command, const std::wstring& text) {
  for (MenuItem& item : items) {
    if (item.command != command || command == 0) continue;
    item.text = text;
    return true;
  }
  return false;
}

bool PopupMenu::DeleteAt(std::size_t position) {
  if (position >= items.size()) return false;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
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
    Last() = menu;
  }
  if (!QGuiApplication::instance() || !UserCanAnswer()) return true;
  QMenu shown;
  for (std::size_t i = 0; i < menu.items.size(); ++i) {
    const MenuItem& item = menu.items[i];
    if (item.command == 0) {
      shown.addSeparator();
      continue;
    }
    QAction* action = shown.addAction(QString::fromStdWString(item.text));
    action->setData(item.command);
    if (static_cast<int>(i) == menu.defaultItem) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      shown.setDefaultAction(action);
    }
  }
  if (QAction* chosen = shown.exec(QCursor::pos()))
    PostMessage(owner, WM_COMMAND, chosen->data().toUInt(), 0);
  return true;
}

std::optional<PopupMenu> LastTrackedPopupMenu() {
  std::lock_guard<std::mutex> g(lastLock);
  return Last();
}

}  // namespace platform

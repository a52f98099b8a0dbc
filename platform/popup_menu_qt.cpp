/*
 * Qt back end for showing a popup menu: it builds a QMenu from the items, opens it at the cursor
 * and posts the chosen command to the owner. Without an application instance, or on a platform no
 * user can answer, it returns at once and posts nothing.
 */
#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>

#include "platform/popup_menu_show.h"

namespace platform::popup_menu_detail {
namespace {

// Platforms where no user sees or answers a menu: showing one would wait forever.
bool UserCanAnswer() {
  const QString name = QGuiApplication::platformName();
  return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

}  // namespace

void ShowAtCursor(const PopupMenu& menu, WindowHandle owner) {
  if (!QGuiApplication::instance() || !UserCanAnswer()) return;
  QMenu shown;
  for (std::size_t i = 0; i < menu.items.size(); ++i) {
    const MenuItem& item = menu.items[i];
    if (item.command == 0) {
      shown.addSeparator();
      continue;
    }
    QAction* action = shown.addAction(QString::fromStdWString(item.text));
    // The command rides on the action, so whichever action exec returns carries the command to
    // post.
    action->setData(item.command);
    // Compares the raw index, separators included, so defaultItem counts positions as DeleteAt and
    // SetDefaultItem do.
    if (static_cast<int>(i) == menu.defaultItem) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      shown.setDefaultAction(action);
    }
  }
  // exec blocks until a choice or a dismissal; a dismissal returns null and nothing is posted.
  if (QAction* chosen = shown.exec(QCursor::pos()))
    PostMessage(owner, WM_COMMAND, chosen->data().toUInt(), 0);
}

}  // namespace platform::popup_menu_detail

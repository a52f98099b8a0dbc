#pragma once
// For other pieces of the platform layer only: the Qt widgets behind a
// dialog, so a control of another kind (a page view, say) can take the place
// of a placeholder and still be addressed by its id.
class QWidget;

namespace platform {

class Dialog;

QWidget* DialogWindowWidget(Dialog& dialog);
QWidget* DialogItemWidget(Dialog& dialog, int id);
// Puts `widget` where control `id` is (same place, size and visibility) and
// deletes the old control; the dialog owns the widget from then on.
bool ReplaceDialogItem(Dialog& dialog, int id, QWidget* widget);

}  // namespace platform

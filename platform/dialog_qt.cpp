/*
 * Implements the dialog's Qt back end. MakeDialogWidgets builds a QtDialogWidgets that owns a
 * top-level DialogWindow and creates one child widget per ControlTemplate; each control is handed
 * out as a NativeWidget pointer that is the QWidget itself. Presses, clicks, close requests and
 * minimising are turned into window-procedure messages (WM_LBUTTONDOWN, WM_COMMAND, WM_CLOSE,
 * WM_SIZE) through Dialog::Send, so the dialog decides what follows. The Dialog methods at the end
 * reach the DialogWindow through the dialog's widgets and do nothing, or fail, while those widgets
 * are null.
 */
#include "platform/dialog.h"
#include "platform/dialog_widgets.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <memory>


namespace platform {
namespace dialog_detail {
namespace {

// Dynamic property that carries the text of controls that are neither labels nor buttons, so
// SetText and Text still round-trip for bars, pictures and placeholders.
constexpr char kTextProperty[] = "lumitrackText";
// Frame indexes into a button's image strip, in the left-to-right order the template lays the
// frames out.
constexpr int kFrameNormal = 0, kFrameHover = 1, kFramePressed = 2;

// Splits 0xRRGGBB into channels, e.g. 0x2E9B5F gives red 0x2E, green 0x9B and blue 0x5F; any top
// byte is dropped.
QColor ToQColor(Color c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }
QRect ToQRect(ControlRect r) { return QRect(r.x, r.y, r.width, r.height); }
ControlRect FromQRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// An empty ImageData, or bytes that fail to decode, give a null pixmap, which every painter below
// treats as "no image".
QPixmap LoadImage(ImageData image) {
  QPixmap pixmap;
  if (!image.empty()) pixmap.loadFromData(image.bytes, static_cast<uint>(image.size), "PNG");
  return pixmap;
}

// Starts from the parent's font and overrides family and pixel size only when the template sets
// them (an empty name or a size of 0 keeps the parent's); bold and underline always come from the
// template.
QFont FontFor(const QFont& base, const ControlTemplate& c) {
  QFont font = base;
  if (!c.fontName.empty()) font.setFamily(QString::fromStdString(c.fontName));
  if (c.fontPixels > 0) font.setPixelSize(c.fontPixels);
  font.setBold(c.bold);
  font.setUnderline(c.underline);
  return font;
}

// Buttons drawn from a strip of frames (normal, hover, pressed), or as a
// rounded face in the template's colour when there is no image.
// A left-button event as the system would deliver it.
void SendLeftButton(QWidget* w, QEvent::Type type, QPointF local, QPointF global) {
  // Only a press or release names a button. The held set includes the left button for a press or
  // move and is empty after a release, as a real mouse reports it.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent e(type, local, global, button, held, Qt::NoModifier);
  // sendEvent delivers synchronously, so the widget's handlers, and any Dialog::Send they make,
  // have finished before this returns.
  QCoreApplication::sendEvent(w, &e);
}

class SkinButton : public QAbstractButton {
 public:
  // frames_ is at least 1, so paintEvent's per-frame width never divides by zero.
  SkinButton(const ControlTemplate& c, QWidget* parent)
      : QAbstractButton(parent), strip_(LoadImage(c.image)), frames_(std::max(1, c.imageFrames)),
        back_(c.backColor), textColor_(c.textColor) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Pressed takes precedence over hover: a button held down under the mouse shows the pressed
    // frame.
    const int frame = isDown() ? kFramePressed : underMouse() ? kFrameHover : kFrameNormal;
    if (!strip_.isNull()) {
      // Each frame is an equal slice of the strip, e.g. a 240-pixel strip of 3 frames gives
      // 80-pixel frames and the pressed one starts at x 160; a state beyond the strip's frames
      // falls back to frame 0.
      const int w = strip_.width() / frames_;
      const int index = frame < frames_ ? frame : 0;
      p.drawPixmap(rect(), strip_, QRect(index * w, 0, w, strip_.height()));
    } else if (back_ != kDefaultColor) {
      QColor face = ToQColor(back_);
      if (frame == kFrameHover) face = face.lighter(112);
      if (frame == kFramePressed) face = face.darker(115);
      // A disabled button gets a fixed grey whatever its state or colour.
      if (!isEnabled()) face = QColor(0xB4, 0xB4, 0xB4);
      p.setPen(Qt::NoPen);
      p.setBrush(face);
      // The half-pixel inset keeps the antialiased edge inside the widget.
      p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    if (!text().isEmpty()) {
      QColor ink = textColor_ == kDefaultColor ? palette().color(QPalette::ButtonText)
                                               : ToQColor(textColor_);
      if (!isEnabled()) ink = QColor(0x78, 0x78, 0x78);
      p.setPen(ink);
      p.setFont(font());
      p.drawText(rect(), Qt::AlignCenter, text());
    }
  }

 private:
  QPixmap strip_;
  int frames_;
  Color back_;
  Color textColor_;
};

class SkinProgress : public QWidget {
 public:
  SkinProgress(const ControlTemplate& c, QWidget* parent)
      : QWidget(parent), fill_(LoadImage(c.image)), back_(LoadImage(c.background)) {}

  // high_ is kept above low_ so the division in paintEvent is never by zero, e.g. SetRange(5, 5)
  // stores 5..6; the current position is re-clamped into the new range.
  void SetRange(int low, int high) {
    low_ = low;
    high_ = std::max(low + 1, high);
    pos_ = std::clamp(pos_, low_, high_);
    update();
  }
  void SetPos(int pos) {
    pos_ = std::clamp(pos, low_, high_);
    update();
  }
  int pos() const { return pos_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!back_.isNull()) {
      p.drawPixmap(rect(), back_);
    } else {
      p.fillRect(rect(), QColor(0xE6, 0xE6, 0xE6));
    }
    // Filled width in proportion to the position, rounded down; e.g. a 240-pixel bar at 50 in
    // 0..100 fills 120 pixels.
    const int filled = width() * (pos_ - low_) / (high_ - low_);
    if (filled <= 0) return;
    // The fill is painted over the whole bar and clipped, so the image keeps its full-bar scale
    // and only its left part shows.
    p.setClipRect(0, 0, filled, height());
    if (!fill_.isNull()) {
      p.drawPixmap(rect(), fill_);
    } else {
      p.fillRect(rect(), QColor(0x2E, 0x9B, 0x5F));
    }
  }

 private:
  QPixmap fill_;
  QPixmap back_;
  int low_ = 0;
  int high_ = 100;
  int pos_ = 0;
};

// A static text. Without `notify` it lets presses through to the window, as
// a static control is transparent to the mouse; with it, a release inside
// after a press is a click.
class StaticText : public QLabel {
 public:
  // The callback is kept only with `notify`; without it presses go to QLabel, whose unhandled
  // press travels on to the dialog window and becomes WM_LBUTTONDOWN there.
  StaticText(const ControlTemplate& c, QWidget* parent, std::function<void()> onClick)
      : QLabel(parent), onClick_(c.notify ? std::move(onClick) : nullptr) {
    setTextFormat(Qt::PlainText);
    setWordWrap(c.wordWrap);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (c.textColor != kDefaultColor) {
      QPalette pal = palette();
      pal.setColor(QPalette::WindowText, ToQColor(c.textColor));
      setPalette(pal);
    }
    if (onClick_) setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Accepting the press makes the release come back to this label; the click fires only when the
    // release is still inside.
    if (onClick_ && e->button() == Qt::LeftButton) return e->accept();
    QLabel::mousePressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (onClick_ && e->button() == Qt::LeftButton) {
      e->accept();
      if (rect().contains(e->position().toPoint())) onClick_();
      return;
    }
    QLabel::mouseReleaseEvent(e);
  }

 private:
  std::function<void()> onClick_;
};

class PictureItem : public QWidget {
 public:
  PictureItem(const ControlTemplate& c, QWidget* parent)
      : QWidget(parent), picture_(LoadImage(c.image)) {
    // Mouse events pass through to the window beneath, so a press on the picture is a press on the
    // background.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (picture_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect(), picture_);
  }

 private:
  QPixmap picture_;
};

class DialogWindow : public QWidget {
 public:
  // No parent: the window is top level and is owned by QtDialogWidgets.
  DialogWindow(Dialog* dialog, const DialogTemplate& layout) : dialog_(dialog) {
    Qt::WindowFlags flags = Qt::Window;
    if (layout.frameless) flags |= Qt::FramelessWindowHint;
    if (layout.toolWindow) flags |= Qt::Tool;
    setWindowFlags(flags);
    // What closing means is the dialog's business, not a reason to end the loop.
    setAttribute(Qt::WA_QuitOnClose, false);
    back_ = ToQColor(layout.backColor);
  }

  void BeginManualDrag() { dragging_ = true; }
  QPoint lastPressGlobal() const { return pressGlobal_; }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), back_); }
  // A left press stores the drag origin (global point and window position) before reporting client
  // coordinates, because the window procedure may call BeginCaptionDrag during this Send.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    pressGlobal_ = e->globalPosition().toPoint();
    windowAtPress_ = pos();
    const QPoint at = e->position().toPoint();
    dialog_->Send(WM_LBUTTONDOWN, 0, MakePointParam(at.x(), at.y()));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // Moves the window by the mouse's travel since the press, e.g. press at global (300, 200) with
    // the window at (40, 50), mouse at (275, 217) puts it at (15, 67); ignored unless a manual
    // drag has begun.
    if (dragging_) move(windowAtPress_ + (e->globalPosition().toPoint() - pressGlobal_));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A left release ends any manual drag, so later moves leave the window where it is.
    if (e->button() == Qt::LeftButton) dragging_ = false;
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();  // the window procedure decides
    dialog_->Send(WM_CLOSE, 0, 0);
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    // Only the change into the minimised state is reported.
    if (e->type() == QEvent::WindowStateChange && isMinimized())
      dialog_->Send(WM_SIZE, SIZE_MINIMIZED, 0);
  }

 private:
  Dialog* dialog_;
  QColor back_;
  bool dragging_ = false;
  QPoint pressGlobal_;
  QPoint windowAtPress_;
};

// The two casts must stay inverse: NativeWidget pointers handed out here are QWidget pointers.
QWidget* Widget(NativeWidget* w) { return reinterpret_cast<QWidget*>(w); }
NativeWidget* Native(QWidget* w) { return reinterpret_cast<NativeWidget*>(w); }

class QtDialogWidgets : public DialogWidgets {
 public:
  // The window's font, text colour and geometry come from the template; each control later starts
  // from this font in FontFor.
  QtDialogWidgets(Dialog* dialog, const DialogTemplate& layout)
      : dialog_(dialog), window_(std::make_unique<DialogWindow>(dialog, layout)) {
    window_->setWindowTitle(QString::fromStdWString(layout.title));
    QFont font = window_->font();
    if (!layout.fontName.empty()) font.setFamily(QString::fromStdString(layout.fontName));
    if (layout.fontPixels > 0) font.setPixelSize(layout.fontPixels);
    window_->setFont(font);
    QPalette pal = window_->palette();
    pal.setColor(QPalette::WindowText, ToQColor(layout.textColor));
    window_->setPalette(pal);
    window_->setGeometry(ToQRect(layout.rect));
  }

  DialogWindow* window() const { return window_.get(); }

  NativeWidget* Build(const ControlTemplate& c) override {
    QWidget* parent = window_.get();
    QWidget* w = nullptr;
    // Captures the dialog pointer and the control id by value, so the lambda stays usable after
    // Build returns; every notification becomes WM_COMMAND packing the id and code.
    auto report = [dialog = dialog_, id = c.id](std::uint16_t code) {
      dialog->Send(WM_COMMAND, MakeCommandParam(id, code), 0);
    };
    switch (c.kind) {
      case ControlKind::Static:
        w = new StaticText(c, parent, [report] { report(STN_CLICKED); });
        break;
      case ControlKind::Button:
      case ControlKind::ImageButton: {
        auto* b = new SkinButton(c, parent);
        QObject::connect(b, &QAbstractButton::clicked, [report] { report(BN_CLICKED); });
        w = b;
        break;
      }
      case ControlKind::Progress:
        w = new SkinProgress(c, parent);
        break;
      case ControlKind::Image:
        w = new PictureItem(c, parent);
        break;
      // An empty widget that ReplaceDialogItem can later swap for another control of the same id.
      case ControlKind::Placeholder:
        w = new QWidget(parent);
        break;
    }
    // Geometry, text and visibility follow the template; text goes through SetText so kinds
    // without a label or caption store it as a property.
    w->setFont(FontFor(parent->font(), c));
    w->setGeometry(ToQRect(c.rect));
    SetText(Native(w), c.text);
    w->setVisible(c.visible);
    return Native(w);
  }
  void Destroy(NativeWidget* control) override { delete Widget(control); }

  void SetText(NativeWidget* control, const std::wstring& text) override {
    QWidget* w = Widget(control);
    const QString t = QString::fromStdWString(text);
    // The label check comes before the button check; anything else keeps its text in
    // kTextProperty.
    if (auto* label = dynamic_cast<QLabel*>(w)) return label->setText(t);
    if (auto* button = dynamic_cast<QAbstractButton*>(w)) return button->setText(t);
    w->setProperty(kTextProperty, t);
  }
  std::wstring Text(NativeWidget* control) const override {
    QWidget* w = Widget(control);
    if (auto* label = dynamic_cast<const QLabel*>(w)) return label->text().toStdWString();
    if (auto* button = dynamic_cast<const QAbstractButton*>(w)) return button->text().toStdWString();
    return w->property(kTextProperty).toString().toStdWString();
  }
  void Show(NativeWidget* control, bool shown) override { Widget(control)->setVisible(shown); }
  // isHidden reflects only this control's own flag, so a control counts as shown even while its
  // window is still hidden.
  bool IsShown(NativeWidget* control) const override { return !Widget(control)->isHidden(); }
  void Enable(NativeWidget* control, bool enabled) override { Widget(control)->setEnabled(enabled); }
  bool IsEnabled(NativeWidget* control) const override { return Widget(control)->isEnabled(); }
  void Move(NativeWidget* control, ControlRect rect) override { Widget(control)->setGeometry(ToQRect(rect)); }
  ControlRect Place(NativeWidget* control) const override { return FromQRect(Widget(control)->geometry()); }
  void Redraw(NativeWidget* control) override { Widget(control)->update(); }
  // The cast relies on the caller passing only controls built as ControlKind::Progress.
  void SetProgressRange(NativeWidget* control, int low, int high) override {
    static_cast<SkinProgress*>(Widget(control))->SetRange(low, high);
  }
  void SetProgressPos(NativeWidget* control, int pos) override {
    static_cast<SkinProgress*>(Widget(control))->SetPos(pos);
  }
  int ProgressPos(NativeWidget* control) const override {
    return static_cast<const SkinProgress*>(Widget(control))->pos();
  }

  NativeWidget* Window() override { return Native(window_.get()); }
  void MoveWindow(ControlRect rect) override { window_->setGeometry(ToQRect(rect)); }
  void ShowWindow(DialogShow how) override {
    switch (how) {
      case DialogShow::Hide:
        window_->hide();
        break;
      case DialogShow::Normal:
        window_->showNormal();
        break;
      case DialogShow::Minimize:
        window_->showMinimized();
        break;
    }
  }
  void SetForeground() override {
    // Headless platforms have no stacking order to change.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    // Raising and activating together bring the window to the front and give it focus.
    window_->raise();
    window_->activateWindow();
  }
  void RedrawWindow() override { window_->update(); }
  ControlRect WindowRect() const override { return FromQRect(window_->geometry()); }
  bool IsWindowShown() const override { return window_->isVisible(); }
  bool IsMinimized() const override { return window_->isMinimized(); }

 private:
  Dialog* dialog_;
  std::unique_ptr<DialogWindow> window_;
};

}  // namespace

// Only creates the window; controls are added one by one through Build.
std::unique_ptr<DialogWidgets> MakeDialogWidgets(Dialog& dialog, const DialogTemplate& layout) {
  return std::make_unique<QtDialogWidgets>(&dialog, layout);
}

}  // namespace dialog_detail

namespace {

// The downcast holds because MakeDialogWidgets always builds a QtDialogWidgets; null widgets,
// before the dialog is created, give null.
dialog_detail::DialogWindow* WindowOf(const std::unique_ptr<dialog_detail::DialogWidgets>& widgets) {
  return widgets ? static_cast<dialog_detail::QtDialogWidgets&>(*widgets).window() : nullptr;
}

}  // namespace

void Dialog::BeginCaptionDrag() {
  dialog_detail::DialogWindow* w = WindowOf(widgets_);
  if (!w) return;
  // The window manager moves it where there is one; otherwise we follow the mouse.
  if (QWindow* handle = w->windowHandle(); handle && handle->startSystemMove()) return;
  w->BeginManualDrag();
}

// availableGeometry excludes areas such as taskbars; with no primary screen the result is an
// all-zero rect.
ControlRect Dialog::WorkArea() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? dialog_detail::FromQRect(screen->availableGeometry()) : ControlRect{0, 0, 0, 0};
}

void Dialog::ClickItem(int id) {
  QWidget* w = widgets_ ? dialog_detail::Widget(widgets_->Item(id)) : nullptr;
  // A user cannot click what is hidden or disabled.
  if (!w || w->isHidden() || !w->isEnabled()) return;
  // Clicks the control's centre, e.g. (40, 13) on an 80×26 button.
  const QPointF inside(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(inside);
  // Press and release are delivered synchronously, so any WM_COMMAND has reached the dialog before
  // ClickItem returns.
  dialog_detail::SendLeftButton(w, QEvent::MouseButtonPress, inside, global);
  dialog_detail::SendLeftButton(w, QEvent::MouseButtonRelease, inside, global);
}

void Dialog::PressBackground(int x, int y) {
  QWidget* w = WindowOf(widgets_);
  if (!w) return;
  const QPointF at(x, y);
  // Only a press, with no release, so the window procedure can begin a drag that DragMouse then
  // continues and ends.
  dialog_detail::SendLeftButton(w, QEvent::MouseButtonPress, at, w->mapToGlobal(at));
}

void Dialog::DragMouse(int dx, int dy) {
  dialog_detail::DialogWindow* w = WindowOf(widgets_);
  if (!w) return;
  // The move target is the last press point plus the offset; the move shifts the window only
  // during a manual drag, and the release that follows ends it.
  const QPointF global = w->lastPressGlobal() + QPointF(dx, dy);
  const QPointF local = w->mapFromGlobal(global);
  dialog_detail::SendLeftButton(w, QEvent::MouseMove, local, global);
  dialog_detail::SendLeftButton(w, QEvent::MouseButtonRelease, local, global);
}

void Dialog::CloseBySystem() {
  // close() ends in DialogWindow::closeEvent, which keeps the window and sends WM_CLOSE.
  if (QWidget* w = WindowOf(widgets_)) w->close();
}

void Dialog::MinimizeBySystem() {
  // Adds the minimised flag while keeping the others; the resulting state change is what sends
  // WM_SIZE with SIZE_MINIMIZED.
  if (QWidget* w = WindowOf(widgets_)) w->setWindowState(w->windowState() | Qt::WindowMinimized);
}

bool Dialog::SaveImage(const std::string& pngPath) const {
  QWidget* w = WindowOf(widgets_);
  if (!w) return false;
  // grab renders the window together with its child controls.
  QPixmap picture = w->grab();
  return !picture.isNull() && picture.save(QString::fromStdString(pngPath), "PNG");
}

}  // namespace platform

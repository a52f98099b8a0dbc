#include "platform/dialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <map>


namespace platform {
namespace dialog_detail {
namespace {

constexpr char kTextProperty[] = "lumitrackText";
constexpr int kFrameNormal = 0, kFrameHover = 1, kFramePressed = 2;

QColor ToQColor(Color c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }
QRect ToQRect(ControlRect r) { return QRect(r.x, r.y, r.width, r.height); }
ControlRect FromQRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

QPixmap LoadImage(ImageData image) {
  QPixmap pixmap;
  if (!image.empty()) pixmap.loadFromData(image.bytes, static_cast<uint>(image.size), "PNG");
  return pixmap;
}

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
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent e(type, local, global, button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

class SkinButton : public QAbstractButton {
 public:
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
    const int frame = isDown() ? kFramePressed : underMouse() ? kFrameHover : kFrameNormal;
    if (!strip_.isNull()) {
      const int w = strip_.width() / frames_;
      const int index = frame < frames_ ? frame : 0;
      p.drawPixmap(rect(), strip_, QRect(index * w, 0, w, strip_.height()));
    } else if (back_ != kDefaultColor) {
      QColor face = ToQColor(back_);
      if (frame == kFrameHover) face = face.lighter(112);
      if (frame == kFramePressed) face = face.darker(115);
      if (!isEnabled()) face = QColor(0xB4, 0xB4, 0xB4);
      p.setPen(Qt::NoPen);
      p.setBrush(face);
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
    const int filled = width() * (pos_ - low_) / (high_ - low_);
    if (filled <= 0) return;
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
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    pressGlobal_ = e->globalPosition().toPoint();
    windowAtPress_ = pos();
    const QPoint at = e->position().toPoint();
    dialog_->Send(WM_LBUTTONDOWN, 0, MakePointParam(at.x(), at.y()));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (dragging_) move(windowAtPress_ + (e->globalPosition().toPoint() - pressGlobal_));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) dragging_ = false;
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();  // the window procedure decides
    dialog_->Send(WM_CLOSE, 0, 0);
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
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

}  // namespace

struct DialogWidgets {
  std::unique_ptr<DialogWindow> window;
  std::map<int, QWidget*> items;  // children of window
  std::map<int, ControlKind> kinds;

  bool OnOwnThread() const { return QThread::currentThread() == window->thread(); }

  // Runs `change` on the dialog's thread: now, or queued from elsewhere (a
  // change still queued when the window is gone is dropped).
  void Apply(std::function<void()> change) {
    if (OnOwnThread()) {
      change();
    } else {
      QMetaObject::invokeMethod(window.get(), std::move(change), Qt::QueuedConnection);
    }
  }

  QWidget* Item(int id) const {
    auto it = items.find(id);
    return it == items.end() ? nullptr : it->second;
  }

  // Applies `change` to control `id` on the dialog's thread; false for an
  // unknown id or a dialog not created yet.
  template <class Change>
  static bool ChangeItem(const std::unique_ptr<DialogWidgets>& self, int id, Change change) {
    if (!self || !self->items.count(id)) return false;
    DialogWidgets* d = self.get();
    d->Apply([d, id, change] {
      if (QWidget* w = d->Item(id)) change(w, d->kinds[id]);
    });
    return true;
  }

  QWidget* Build(Dialog* dialog, const ControlTemplate& c) {
    QWidget* parent = window.get();
    QWidget* w = nullptr;
    auto report = [dialog, id = c.id](std::uint16_t code) {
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
      case ControlKind::Placeholder:
        w = new QWidget(parent);
        break;
    }
    w->setFont(FontFor(parent->font(), c));
    w->setGeometry(ToQRect(c.rect));
    SetText(w, c.kind, QString::fromStdWString(c.text));
    w->setVisible(c.visible);
    return w;
  }

  static void SetText(QWidget* w, ControlKind kind, const QString& text) {
    if (kind == ControlKind::Static) {
      if (auto* label = dynamic_cast<QLabel*>(w)) return label->setText(text);
    }
    if (kind == ControlKind::Button || kind == ControlKind::ImageButton) {
      if (auto* button = dynamic_cast<QAbstractButton*>(w)) return button->setText(text);
    }
    w->setProperty(kTextProperty, text);
  }
  static QString Text(const QWidget* w, ControlKind kind) {
    if (kind == ControlKind::Static) {
      if (auto* label = dynamic_cast<const QLabel*>(w)) return label->text();
    }
    if (kind == ControlKind::Button || kind == ControlKind::ImageButton) {
      if (auto* button = dynamic_cast<const QAbstractButton*>(w)) return button->text();
    }
    return w->property(kTextProperty).toString();
  }
};

}  // namespace dialog_detail

using dialog_detail::DialogWidgets;

Dialog::Dialog(DialogTemplate layout) : layout_(std::move(layout)) {}

Dialog::~Dialog() = default;

bool Dialog::Create() {
  if (widgets_) return true;
  auto widgets = std::make_unique<DialogWidgets>();
  widgets->window = std::make_unique<dialog_detail::DialogWindow>(this, layout_);
  QWidget* window = widgets->window.get();
  window->setWindowTitle(QString::fromStdWString(layout_.title));
  QFont font = window->font();
  if (!layout_.fontName.empty()) font.setFamily(QString::fromStdString(layout_.fontName));
  if (layout_.fontPixels > 0) font.setPixelSize(layout_.fontPixels);
  window->setFont(font);
  QPalette pal = window->palette();
  pal.setColor(QPalette::WindowText, dialog_detail::ToQColor(layout_.textColor));
  window->setPalette(pal);
  window->setGeometry(dialog_detail::ToQRect(layout_.rect));
  for (const ControlTemplate& c : layout_.controls) {
    widgets->items[c.id] = widgets->Build(this, c);
    widgets->kinds[c.id] = c.kind;
  }
  widgets_ = std::move(widgets);
  Send(WM_INITDIALOG, 0, 0);
  return true;
}

bool Dialog::SetItemText(int id, const std::wstring& text) {
  return DialogWidgets::ChangeItem(widgets_, id,
                                   [t = QString::fromStdWString(text)](QWidget* w, ControlKind k) {
                                     DialogWidgets::SetText(w, k, t);
                                   });
}

bool Dialog::ShowItem(int id, bool shown) {
  return DialogWidgets::ChangeItem(widgets_, id,
                                   [shown](QWidget* w, ControlKind) { w->setVisible(shown); });
}

bool Dialog::MoveItem(int id, ControlRect rect) {
  return DialogWidgets::ChangeItem(widgets_, id, [rect](QWidget* w, ControlKind) {
    w->setGeometry(dialog_detail::ToQRect(rect));
  });
}

bool Dialog::EnableItem(int id, bool enabled) {
  return DialogWidgets::ChangeItem(widgets_, id,
                                   [enabled](QWidget* w, ControlKind) { w->setEnabled(enabled); });
}

bool Dialog::IsProgress(int id) const {
  return widgets_ && widgets_->items.count(id) && widgets_->kinds.at(id) == ControlKind::Progress;
}

bool Dialog::SetProgressRange(int id, int low, int high) {
  if (!IsProgress(id)) return false;
  return DialogWidgets::ChangeItem(widgets_, id, [low, high](QWidget* w, ControlKind) {
    static_cast<dialog_detail::SkinProgress*>(w)->SetRange(low, high);
  });
}

bool Dialog::SetProgressPos(int id, int pos) {
  if (!IsProgress(id)) return false;
  return DialogWidgets::ChangeItem(widgets_, id, [pos](QWidget* w, ControlKind) {
    static_cast<dialog_detail::SkinProgress*>(w)->SetPos(pos);
  });
}

bool Dialog::RedrawItem(int id) {
  return DialogWidgets::ChangeItem(widgets_, id, [](QWidget* w, ControlKind) { w->update(); });
}

void Dialog::Redraw() {
  if (widgets_) widgets_->Apply([w = widgets_->window.get()] { w->update(); });
}

std::wstring Dialog::ItemText(int id) const {
  QWidget* w = widgets_ ? widgets_->Item(id) : nullptr;
  return w ? DialogWidgets::Text(w, widgets_->kinds.at(id)).toStdWString() : std::wstring();
}

bool Dialog::IsItemShown(int id) const {
  QWidget* w = widgets_ ? widgets_->Item(id) : nullptr;
  return w && !w->isHidden();
}

bool Dialog::IsItemEnabled(int id) const {
  QWidget* w = widgets_ ? widgets_->Item(id) : nullptr;
  return w && w->isEnabled();
}

ControlRect Dialog::ItemRect(int id) const {
  QWidget* w = widgets_ ? widgets_->Item(id) : nullptr;
  return w ? dialog_detail::FromQRect(w->geometry()) : ControlRect{};
}

int Dialog::ProgressPos(int id) const {
  if (!IsProgress(id)) return -1;
  return static_cast<const dialog_detail::SkinProgress*>(widgets_->Item(id))->pos();
}

bool Dialog::GetControlRect(int id, ControlRect* rect) const {
  QWidget* w = widgets_ ? widgets_->Item(id) : nullptr;
  if (!w) return false;
  if (rect) *rect = dialog_detail::FromQRect(w->geometry());
  return true;
}

bool Dialog::DestroyControl(int id) {
  QWidget* w = widgets_ ? widgets_->Item(id) : nullptr;
  if (!w) return false;
  widgets_->items.erase(id);
  widgets_->kinds.erase(id);
  delete w;
  return true;
}

NativeWidget* Dialog::ChildParent() {
  return widgets_ ? reinterpret_cast<NativeWidget*>(static_cast<QWidget*>(widgets_->window.get())) : nullptr;
}

bool Dialog::HasItem(int id) const { return widgets_ && widgets_->items.count(id); }

void Dialog::MoveWindow(ControlRect rect) {
  if (!widgets_) {
    layout_.rect = rect;
    return;
  }
  widgets_->Apply([w = widgets_->window.get(), rect] {
    w->setGeometry(dialog_detail::ToQRect(rect));
  });
}

void Dialog::ShowWindow(DialogShow how) {
  if (!widgets_) return;
  widgets_->Apply([w = widgets_->window.get(), how] {
    switch (how) {
      case DialogShow::Hide:
        w->hide();
        break;
      case DialogShow::Normal:
        w->showNormal();
        break;
      case DialogShow::Minimize:
        w->showMinimized();
        break;
    }
  });
}

void Dialog::SetForeground() {
  if (!widgets_) return;
  widgets_->Apply([w = widgets_->window.get()] {
    // Headless platforms have no stacking order to change.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    w->raise();
    w->activateWindow();
  });
}

ControlRect Dialog::WindowRect() const {
  return widgets_ ? dialog_detail::FromQRect(widgets_->window->geometry()) : layout_.rect;
}

bool Dialog::IsWindowShown() const { return widgets_ && widgets_->window->isVisible(); }

bool Dialog::IsMinimized() const { return widgets_ && widgets_->window->isMinimized(); }

void Dialog::BeginCaptionDrag() {
  if (!widgets_) return;
  dialog_detail::DialogWindow* w = widgets_->window.get();
  // The window manager moves it where there is one; otherwise we follow the mouse.
  if (QWindow* handle = w->windowHandle(); handle && handle->startSystemMove()) return;
  w->BeginManualDrag();
}

ControlRect Dialog::WorkArea() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? dialog_detail::FromQRect(screen->availableGeometry()) : ControlRect{0, 0, 0, 0};
}

void Dialog::ClickItem(int id) {
  QWidget* w = widgets_ ? widgets_->Item(id) : nullptr;
  // A user cannot click what is hidden or disabled.
  if (!w || w->isHidden() || !w->isEnabled()) return;
  const QPointF inside(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(inside);
  dialog_detail::SendLeftButton(w, QEvent::MouseButtonPress, inside, global);
  dialog_detail::SendLeftButton(w, QEvent::MouseButtonRelease, inside, global);
}

void Dialog::PressBackground(int x, int y) {
  if (!widgets_) return;
  QWidget* w = widgets_->window.get();
  const QPointF at(x, y);
  dialog_detail::SendLeftButton(w, QEvent::MouseButtonPress, at, w->mapToGlobal(at));
}

void Dialog::DragMouse(int dx, int dy) {
  if (!widgets_) return;
  dialog_detail::DialogWindow* w = widgets_->window.get();
  const QPointF global = w->lastPressGlobal() + QPointF(dx, dy);
  const QPointF local = w->mapFromGlobal(global);
  dialog_detail::SendLeftButton(w, QEvent::MouseMove, local, global);
  dialog_detail::SendLeftButton(w, QEvent::MouseButtonRelease, local, global);
}

void Dialog::CloseBySystem() {
  if (widgets_) widgets_->window->close();
}

void Dialog::MinimizeBySystem() {
  if (widgets_) widgets_->window->setWindowState(widgets_->window->windowState() | Qt::WindowMinimized);
}

bool Dialog::SaveImage(const std::string& pngPath) const {
  if (!widgets_) return false;
  QPixmap picture = widgets_->window->grab();
  return !picture.isNull() && picture.save(QString::fromStdString(pngPath), "PNG");
}

std::intptr_t Dialog::WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      return OnInitDialog() ? 1 : 0;
    case WM_COMMAND:
      if (CommandId(wParam) == IDOK) OnOK();
      if (CommandId(wParam) == IDCANCEL) OnCancel();
      return 0;
    case WM_CLOSE:
      // As the default dialog procedure does: closing is the cancel command.
      Send(WM_COMMAND, MakeCommandParam(IDCANCEL, BN_CLICKED), 0);
      return 0;
    case WM_DESTROY:
      if (widgets_) widgets_->window->hide();
      return 0;
    default:
      return MessageWindow::WindowProc(msg, wParam, lParam);
  }
}

}  // namespace platform

/*
 * Qt back end of LogView. Impl holds a TopLevel widget, and CreateControls adds the edit box and
 * button as its children. SetText stores the text in a PendingText: on the window's thread it is
 * shown at once, and from other threads at most one Apply is queued onto that thread. Apply shows
 * the text with bare '\n' line ends and mirrors the unconverted text as UTF-8. A close, by the
 * user or by Close(), runs closeEvent, which accepts and then calls the owner's callback.
 */
#include "platform/log_view.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include "platform/log_view_text.h"

namespace platform {
namespace {

class TopLevel : public QWidget {
 public:
  std::function<void()> onClosed;

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->accept();  // hidden now; the owner decides what else closing means
    // This runs inside close(), so Close() has already called the callback by the time it returns.
    if (onClosed) onClosed();
  }
};

// Windows line ends are the log's own; the text box wants bare '\n'.
QString ForDisplay(const std::wstring& text) {
  QString s = QString::fromStdWString(text);
  // Only "\r\n" pairs change: L"a\r\nb\n" becomes "a\nb\n", and a lone '\r' stays.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

QRect ToQRect(ControlRect r) { return QRect(r.x, r.y, r.width, r.height); }
ControlRect FromQRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

struct LogView::Impl {
  TopLevel window;
  QPlainTextEdit* edit = nullptr;  // children of window
  QPushButton* button = nullptr;
  std::function<void()> onClicked;

  log_view_detail::PendingText pending;

  // The window belongs to the thread that constructed the LogView, so this tells whether the
  // caller is on the user-interface thread.
  bool OnOwnThread() const { return QThread::currentThread() == window.thread(); }

  void Apply() {
    // Take clears the queued flag even when there is no box, so a later worker call can queue
    // again.
    const std::wstring text = pending.Take();
    if (!edit) return;
    edit->setPlainText(ForDisplay(text));
    // The mirror gets the text as given, with "\r\n" kept, not the display form.
    const QByteArray utf8 = QString::fromStdWString(text).toUtf8();
    log_view_detail::MirrorShownText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  }
};

LogView::LogView(const std::wstring& title) : impl_(std::make_unique<Impl>()) {
  impl_->window.setWindowTitle(QString::fromStdWString(title));
  // Closing the view is the owner's business, not a reason for Qt to end the loop.
  impl_->window.setAttribute(Qt::WA_QuitOnClose, false);
}

LogView::~LogView() = default;

void LogView::CreateControls(const std::wstring& text, ControlRect textRect,
                             const std::wstring& caption, ControlRect buttonRect) {
  Impl* d = impl_.get();
  // A second call does nothing, its text included; a non-null edit is the marker that controls
  // exist.
  if (d->edit) return;
  d->edit = new QPlainTextEdit(&d->window);
  d->edit->setReadOnly(true);
  d->edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  d->edit->setGeometry(ToQRect(textRect));
  d->button = new QPushButton(QString::fromStdWString(caption), &d->window);
  d->button->setGeometry(ToQRect(buttonRect));
  // The callback is read at each click, so OnButtonClicked works before or after this call. The
  // raw Impl pointer stays valid because the button, a child of the window inside Impl, goes away
  // with it.
  QObject::connect(d->button, &QPushButton::clicked, [d] {
    if (d->onClicked) d->onClicked();
  });
  d->edit->show();
  d->button->show();
  // On the creating thread this shows the text and writes the mirror before it returns.
  SetText(text);
}

void LogView::DestroyControls() {
  delete impl_->edit;
  delete impl_->button;
  impl_->edit = nullptr;
  impl_->button = nullptr;
}

void LogView::Show(bool shown) { impl_->window.setVisible(shown); }

void LogView::SetText(const std::wstring& text) {
  Impl* d = impl_.get();
  const bool own = d->OnOwnThread();
  // True only for a call off the window's thread while no show is queued, so 200 worker calls in a
  // row queue one.
  const bool queue = d->pending.Set(text, own);
  if (own) {
    d->Apply();
  } else if (queue) {
    // The window is the context: a call still queued when it is gone is dropped.
    QMetaObject::invokeMethod(&d->window, [d] { d->Apply(); }, Qt::QueuedConnection);
  }
}

void LogView::OnButtonClicked(std::function<void()> callback) {
  impl_->onClicked = std::move(callback);
}

void LogView::OnClosed(std::function<void()> callback) {
  impl_->window.onClosed = std::move(callback);
}

bool LogView::visible() const { return impl_->window.isVisible(); }
bool LogView::hasControls() const { return impl_->edit != nullptr; }
std::wstring LogView::title() const { return impl_->window.windowTitle().toStdWString(); }

std::wstring LogView::text() const {
  return impl_->edit ? impl_->edit->toPlainText().toStdWString() : std::wstring();
}

std::wstring LogView::caption() const {
  return impl_->button ? impl_->button->text().toStdWString() : std::wstring();
}

ControlRect LogView::textRect() const {
  return impl_->edit ? FromQRect(impl_->edit->geometry()) : ControlRect{};
}

ControlRect LogView::buttonRect() const {
  return impl_->button ? FromQRect(impl_->button->geometry()) : ControlRect{};
}

void LogView::ClickButton() {
  // click() emits clicked before returning, so the callback has run when ClickButton returns.
  if (impl_->button) impl_->button->click();
}

void LogView::Close() { impl_->window.close(); }

}  // namespace platform

/*
 * Shows local HTML pages in a QTextBrowser placed inside a container, and hosts plain labels in a
 * top-level widget that such a view can replace. A click on a link runs through
 * PageBrowser::mouseReleaseEvent, which records the href as written, and then through the
 * anchorClicked signal to Impl::OnLinkActivated. That method asks the owner's callback first, then
 * calls Load, which reads and decodes the file and sets the document's base URL. loadResource
 * resolves images and style sheets against that base URL. Impl::current is shared by Load,
 * OnLinkActivated and url().
 */
#include "platform/html_view.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>
#include <map>

namespace platform {
namespace {

// NativeWidget is an opaque handle; on this back end it is a QWidget pointer cast in both
// directions.
QWidget* ToQWidget(NativeWidget* w) { return reinterpret_cast<QWidget*>(w); }
NativeWidget* FromQWidget(QWidget* w) { return reinterpret_cast<NativeWidget*>(w); }

QRect ToQRect(ControlRect r) { return QRect(r.x, r.y, r.width, r.height); }
ControlRect FromQRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// A path, a file URL, or any other URL, as Navigate is given it.
QUrl UrlOf(const std::string& text) {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QUrl url(s);
  // A drive-less path has no scheme; one letter before ':' would be a drive.
  if (url.scheme().size() <= 1) return QUrl::fromLocalFile(QFileInfo(s).absoluteFilePath());
  return url;
}

// Only local files are ever read: the page's images and style sheets from the
// network stay unloaded.
class PageBrowser : public QTextBrowser {
 public:
  // Links are not followed by QTextBrowser itself; anchorClicked still fires, and Impl decides
  // whether and what to load.
  explicit PageBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
  }

  // The link under the last mouse release, as the page wrote it.
  QString releasedHref;

  // Resolves against the base URL that Load sets before setHtml; a non-local or unreadable
  // resource yields an empty QVariant and is left out.
  QVariant loadResource(int, const QUrl& name) override {
    QUrl url = document()->baseUrl().resolved(name);
    if (!url.isLocalFile()) return {};
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Set before the base handler, which emits anchorClicked, so OnLinkActivated can read the
    // href, and cleared afterwards so a link activated without a click falls back to the signal's
    // URL.
    releasedHref = anchorAt(e->position().toPoint());
    QTextBrowser::mouseReleaseEvent(e);
    releasedHref.clear();
  }
};

QString Decode(const QByteArray& bytes) {
  // The page's own charset when it names one, else the system's.
  QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
  if (!decoder.isValid()) decoder = QStringDecoder(QStringConverter::System);
  return decoder.decode(bytes);
}

}  // namespace

struct HtmlView::Impl {
  QPointer<PageBrowser> browser;  // the parent's child: Qt deletes it with the parent
  int id = 0;
  // The loaded page's URL: the base for relative links and the test for same-page fragment jumps;
  // empty until the first load.
  QUrl current;
  BeforeNavigate beforeNavigate;

  // With no callback set, nothing is cancelled.
  bool Cancelled(const QString& url, std::uint32_t flags) {
    if (!beforeNavigate) return false;
    QByteArray utf8 = url.toUtf8();
    return beforeNavigate(std::string(utf8.constData(), static_cast<size_t>(utf8.size())), flags);
  }

  void Load(const QUrl& url) {
    if (!browser || !url.isLocalFile()) return;  // nothing comes from the network
    if (url.adjusted(QUrl::RemoveFragment) == current.adjusted(QUrl::RemoveFragment) &&
        url.hasFragment()) {
      browser->scrollToAnchor(url.fragment());
      return;
    }
    QFile file(url.toLocalFile());
    // A file that cannot be opened still becomes the current page, shown empty.
    QString html = file.open(QIODevice::ReadOnly) ? Decode(file.readAll()) : QString();
    current = url;
    // The base URL must be set before setHtml so that the page's relative resources resolve during
    // layout.
    browser->document()->setBaseUrl(url);
    browser->setHtml(html);
    if (url.hasFragment()) browser->scrollToAnchor(url.fragment());
  }

  void OnLinkActivated(const QUrl& link) {
    const QString raw = browser->releasedHref.isEmpty() ? link.toString() : browser->releasedHref;
    // Absolute links go to the owner as written; relative ones as the page resolves them.
    QUrl asWritten(raw);
    QUrl target = asWritten.scheme().size() > 1 ? asWritten : current.resolved(asWritten);
    QString text = asWritten.scheme().size() > 1 ? raw : target.toString();
    if (Cancelled(text, kNavigateHyperlink)) return;
    Load(target);
  }
};

HtmlView::HtmlView(ControlContainer* parent, ControlRect rect, int id)
    : impl_(std::make_unique<Impl>()) {
  QWidget* parentWidget = parent ? ToQWidget(parent->ChildParent()) : nullptr;
  // With no parent, the browser is a top-level widget left hidden until SetVisible.
  impl_->browser = new PageBrowser(parentWidget);
  impl_->id = id;
  impl_->browser->setGeometry(ToQRect(rect));
  // A raw Impl pointer is enough because the destructor deletes the browser, and with it this
  // connection, while impl_ still lives.
  Impl* d = impl_.get();
  QObject::connect(impl_->browser, &QTextBrowser::anchorClicked,
                   [d](const QUrl& link) { d->OnLinkActivated(link); });
  if (parentWidget) impl_->browser->show();
}

// If the parent already deleted the browser, the QPointer is null and the delete does nothing.
HtmlView::~HtmlView() { delete impl_->browser.data(); }

void HtmlView::OnBeforeNavigate(BeforeNavigate callback) {
  impl_->beforeNavigate = std::move(callback);
}

void HtmlView::Navigate(const std::string& urlOrPath) {
  QUrl url = UrlOf(urlOrPath);
  // The owner is given the text exactly as passed, with flags 0, not the resolved URL.
  if (impl_->beforeNavigate && impl_->beforeNavigate(urlOrPath, 0)) return;
  impl_->Load(url);
}

int HtmlView::id() const { return impl_->id; }

ControlRect HtmlView::rect() const {
  return impl_->browser ? FromQRect(impl_->browser->geometry()) : ControlRect{};
}

void HtmlView::SetVisible(bool shown) {
  if (impl_->browser) impl_->browser->setVisible(shown);
}

bool HtmlView::visible() const { return impl_->browser && impl_->browser->isVisible(); }

std::string HtmlView::url() const {
  if (impl_->current.isEmpty()) return {};
  return impl_->current.toString().toStdString();
}

std::wstring HtmlView::text() const {
  return impl_->browser ? impl_->browser->toPlainText().toStdWString() : std::wstring();
}

// Matches a single anchor fragment whose text equals linkText, then replays a real left click at
// its middle. The click goes through mouseReleaseEvent and anchorClicked, so the owner is asked as
// for a user's click.
bool HtmlView::ClickLink(const std::wstring& linkText) {
  PageBrowser* b = impl_->browser;
  if (!b) return false;
  const QString wanted = QString::fromStdWString(linkText);
  for (QTextBlock block = b->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      QTextFragment f = it.fragment();
      if (!f.isValid() || !f.charFormat().isAnchor() || f.text() != wanted) continue;
      QTextCursor cursor(b->document());
      // The middle of the fragment; "next" at position 20 with length 4 gives 22.
      cursor.setPosition(f.position() + f.length() / 2);
      b->ensureCursorVisible();
      b->setTextCursor(cursor);
      b->ensureCursorVisible();
      // The cursor rectangle is in viewport coordinates, which is why the events go to the
      // viewport.
      const QPointF at = b->cursorRect(cursor).center();
      const QPointF global = b->viewport()->mapToGlobal(at);
      QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QApplication::sendEvent(b->viewport(), &press);
      QApplication::sendEvent(b->viewport(), &release);
      return true;
    }
  }
  return false;
}

struct StaticControlWindow::Impl {
  QWidget window;
  std::map<int, QLabel*> statics;  // children of window
};

StaticControlWindow::StaticControlWindow(int width, int height) : impl_(std::make_unique<Impl>()) {
  impl_->window.resize(width, height);
  // Closing this window does not end the application's event loop.
  impl_->window.setAttribute(Qt::WA_QuitOnClose, false);
}

StaticControlWindow::~StaticControlWindow() = default;

void StaticControlWindow::AddStatic(int id, ControlRect rect, const std::wstring& text) {
  // An existing label with the same id is replaced.
  DestroyControl(id);
  auto* label = new QLabel(QString::fromStdWString(text), &impl_->window);
  label->setGeometry(ToQRect(rect));
  label->show();
  impl_->statics[id] = label;
}

void StaticControlWindow::Show(bool shown) { impl_->window.setVisible(shown); }

bool StaticControlWindow::GetControlRect(int id, ControlRect* rect) const {
  auto it = impl_->statics.find(id);
  if (it == impl_->statics.end()) return false;
  if (rect) *rect = FromQRect(it->second->geometry());
  return true;
}

bool StaticControlWindow::DestroyControl(int id) {
  auto it = impl_->statics.find(id);
  if (it == impl_->statics.end()) return false;
  // The label is a child of the window, so deleting it also removes it from the window.
  delete it->second;
  impl_->statics.erase(it);
  return true;
}

NativeWidget* StaticControlWindow::ChildParent() { return FromQWidget(&impl_->window); }

}  // namespace platform

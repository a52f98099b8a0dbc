/*
 * Gives the same public functions as tray.cpp, but hands the bookkeeping for icons keyed by window
 * and id to tray_detail::TrayIconTable. Tray passes itself to the table as its TrayHost,
 * overriding WindowLives, Available, Show and Update. The Qt icon lives in a QtShownIcon kept in
 * each entry's shown pointer. Threading is the same: OnTrayThread posts the work to the
 * application's thread and waits for it. A 500 ms timer prunes dead windows and clears the table
 * when the tray goes or returns, sending TaskbarCreated on return.
 */
#include "platform/tray.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "platform/queued_handover.h"
#include "platform/tray_records.h"

namespace platform {
namespace {

// How often the tray host and the icons' windows are looked at.
constexpr int kHostCheckMs = 500;
// What a balloon timeout of 0 means: the shell's usual time.
constexpr int kDefaultBalloonMs = 10000;

// thread_local, so each calling thread reads its own last result.
thread_local int lastError = 0;

QIcon ToQIcon(const IconHandle& icon) {
  // A null handle, a non-positive size or a pixel count other than width × height gives an empty
  // icon.
  if (!icon || icon->width <= 0 || icon->height <= 0 ||
      icon->argb.size() != static_cast<std::size_t>(icon->width) * icon->height)
    return QIcon();
  QImage image(icon->width, icon->height, QImage::Format_ARGB32);
  for (int y = 0; y < icon->height; ++y)
    for (int x = 0; x < icon->width; ++x)
      image.setPixel(x, y, icon->argb[static_cast<std::size_t>(y) * icon->width + x]);
  return QIcon(QPixmap::fromImage(image));
}

QSystemTrayIcon::MessageIcon ToQBalloonIcon(std::uint32_t flags) {
  switch (flags) {
    case NIIF_INFO: return QSystemTrayIcon::Information;
    case NIIF_WARNING: return QSystemTrayIcon::Warning;
    case NIIF_ERROR: return QSystemTrayIcon::Critical;
    default: return QSystemTrayIcon::NoIcon;
  }
}

// A tray icon as the desktop's system tray shows it.
struct QtShownIcon : tray_detail::ShownIcon {
  // The Qt icon is a member, so freeing the entry's shown object takes the icon off the tray.
  QSystemTrayIcon icon;
};

// e.shown must be non-null; the cast holds because Show below makes every shown object in this
// table.
QSystemTrayIcon& Shown(tray_detail::TrayEntry& e) { return static_cast<QtShownIcon*>(e.shown.get())->icon; }

// The notification area of this process; lives on the application's thread.
class Tray : public tray_detail::TrayHost {
 public:
  static Tray& Instance() {
    // Never destroyed: its Qt objects must not outlive the application.
    static Tray* tray = new Tray;
    return *tray;
  }

  int Apply(std::uint32_t message, const NotifyIconData& d) {
    // The first command starts the timer before the table judges it.
    StartWatching();
    return table_.Apply(message, d);
  }

  std::vector<TrayIconState> States() const { return table_.States(); }

  // The host went away and a host is there now: icons are gone, windows re-add.
  void HostAppeared() {
    // Clearing comes before posting, so windows re-adding on TaskbarCreated find no stale entries.
    table_.Clear();
    PostToAllWindows(RegisterWindowMessage(kTaskbarCreatedMessage), 0, 0);
  }

  void StartWatching() {
    if (watch_) return;
    hostAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    watch_ = new QTimer(QCoreApplication::instance());
    QObject::connect(watch_, &QTimer::timeout, [this] { Check(); });
    watch_->start(kHostCheckMs);
  }

  bool WindowLives(WindowHandle h) override {
    // A live window is nonzero, owned by this process and still existing.
    return h != 0 && WindowProcessId(h) == static_cast<int>(::getpid()) && IsWindow(h);
  }
  // Answers the cached value the timer keeps up to date.
  bool Available() override { return hostAvailable_; }

  std::unique_ptr<tray_detail::ShownIcon> Show(tray_detail::TrayEntry& e, const NotifyIconData&) override {
    auto shown = std::make_unique<QtShownIcon>();
    QSystemTrayIcon* q = &shown->icon;
    q->setIcon(ToQIcon(e.icon));
    q->setToolTip(QString::fromStdWString(e.state.tip));
    const WindowHandle window = e.state.window;
    const std::uint32_t id = e.state.id;
    // The entry is found through the table on each event, so an icon deleted since posts nothing.
    auto notify = [this, window, id](std::uint32_t event) {
      tray_detail::TrayEntry* entry = table_.Find(window, id);
      if (!entry || entry->state.callbackMessage == 0) return;
      PostMessage(window, entry->state.callbackMessage, id, event);
    };
    QObject::connect(q, &QSystemTrayIcon::activated, [notify](QSystemTrayIcon::ActivationReason r) {
      switch (r) {
        // A single Qt click becomes the button-down and button-up pair a window expects.
        case QSystemTrayIcon::Context: notify(WM_RBUTTONDOWN); notify(WM_RBUTTONUP); break;
        case QSystemTrayIcon::DoubleClick: notify(WM_LBUTTONDBLCLK); break;
        case QSystemTrayIcon::Trigger: notify(WM_LBUTTONDOWN); notify(WM_LBUTTONUP); break;
        case QSystemTrayIcon::MiddleClick: notify(WM_MBUTTONDOWN); notify(WM_MBUTTONUP); break;
        default: break;
      }
    });
    QObject::connect(q, &QSystemTrayIcon::messageClicked, [notify] { notify(NIN_BALLOONUSERCLICK); });
    q->show();
    // A balloon recorded before the icon was shown appears now.
    if (e.state.balloonShown) ShowBalloon(*q, e);
    // Ownership passes to the caller, which stores it in the entry.
    return shown;
  }

  void Update(tray_detail::TrayEntry& e, const NotifyIconData& d) override {
    // Only the parts named in uFlags are pushed to the shown icon.
    QSystemTrayIcon& q = Shown(e);
    if (d.uFlags & NIF_ICON) q.setIcon(ToQIcon(e.icon));
    if (d.uFlags & NIF_TIP) q.setToolTip(QString::fromStdWString(e.state.tip));
    if (d.uFlags & NIF_INFO) ShowBalloon(q, e);
  }

 private:
  void Check() {
    // Dead windows are dropped on every tick, before the availability test.
    table_.DropDeadWindows();
    bool now = QSystemTrayIcon::isSystemTrayAvailable();
    if (now == hostAvailable_) return;
    hostAvailable_ = now;
    if (now) {
      HostAppeared();
    } else {
      // When the tray vanishes, the table is cleared without any message.
      table_.Clear();
    }
  }

  static void ShowBalloon(QSystemTrayIcon& q, const tray_detail::TrayEntry& e) {
    const TrayIconState& s = e.state;
    // Every balloon gets kDefaultBalloonMs.
    int ms = kDefaultBalloonMs;
    QString title = QString::fromStdWString(s.balloonTitle);
    QString text = QString::fromStdWString(s.balloonText);
    if (s.balloonIcon == NIIF_USER)
      q.showMessage(title, text, ToQIcon(e.icon), ms);
    else
      q.showMessage(title, text, ToQBalloonIcon(s.balloonIcon), ms);
  }

  // The table gets this Tray as its host.
  tray_detail::TrayIconTable table_{*this};
  QTimer* watch_ = nullptr;
  bool hostAvailable_ = false;
};

// Work for the application's thread, in an event built whole before it is
// queued, so that the hand-over can be stated after it (queued_handover.h).
struct TrayWork : QEvent {
  static QEvent::Type Type() {
    // Registered once, on first use.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  explicit TrayWork(std::function<void()> work) : QEvent(Type()), run(std::move(work)) {}
  std::function<void()> run;
  // Fulfilled after run, waking the waiting caller.
  std::promise<void> done;
};

// Runs queued tray work on the application's thread.
class TrayWorkReceiver : public QObject {
 public:
  bool event(QEvent* e) override {
    // Paired with MarkQueued in OnTrayThread; events of other types go on to QObject.
    queued_handover::TakeQueued(this);
    if (e->type() != TrayWork::Type()) return QObject::event(e);
    auto* work = static_cast<TrayWork*>(e);
    work->run();
    work->done.set_value();
    return true;
  }
};

// Runs `work` on the application's thread and answers its result.
template <typename F>
auto OnTrayThread(F work) -> decltype(work()) {
  QCoreApplication* app = QCoreApplication::instance();
  using Result = decltype(work());
  if (!app) return Result{};
  // Run directly on the application's thread, since waiting there would block the loop that must
  // run the work.
  if (QThread::currentThread() == app->thread()) return work();
  // Made on the application's thread the first time one is needed there.
  static TrayWorkReceiver* receiver = [app] {
    auto* made = new TrayWorkReceiver;
    made->moveToThread(app->thread());
    return made;
  }();
  Result result{};
  // The reference capture holds because the caller waits for done.
  auto* event = new TrayWork([&] { result = work(); });
  std::future<void> done = event->done.get_future();
  queued_handover::MarkQueued(receiver);
  QCoreApplication::postEvent(receiver, event);
  done.wait();
  return result;
}

}  // namespace

bool ShellNotifyIcon(std::uint32_t message, const NotifyIconData& data) {
  int error = OnTrayThread([&]() -> int {
    return Tray::Instance().Apply(message, data);
  });
  // Without an application the answer becomes the invalid-window error.
  if (!QCoreApplication::instance()) error = kErrorInvalidWindow;
  // A success stores 0 as well.
  lastError = error;
  return error == 0;
}

int LastNotifyIconError() { return lastError; }

bool TrayHostAvailable() {
  return OnTrayThread([] {
    Tray::Instance().StartWatching();
    return Tray::Instance().Available();
  });
}

std::vector<TrayIconState> CurrentTrayIcons() {
  return OnTrayThread([] { return Tray::Instance().States(); });
}

void RestartTrayHostForTesting() {
  // Returns 0 because OnTrayThread needs a result it can default-construct.
  OnTrayThread([] {
    Tray::Instance().HostAppeared();
    return 0;
  });
}

}  // namespace platform

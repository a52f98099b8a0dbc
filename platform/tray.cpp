/*
 * Keeps this process's tray icons in a map keyed by window and id. When Qt reports a system tray,
 * each icon is mirrored as a QSystemTrayIcon. The public functions may run on any thread:
 * OnTrayThread posts the work as an event to a receiver on the application's thread and blocks
 * until it has run. A 500 ms timer, started on first use, drops icons of dead windows and watches
 * the tray. When the tray appears, the records are cleared and every window is sent
 * TaskbarCreated; when it vanishes, they are only cleared. Clicks return to the owning window as
 * its callback message.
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
#include <map>
#include <utility>

#include "platform/queued_handover.h"
#include "platform/tray_records.h"

namespace platform {
namespace {

// How often the tray host and the icons' windows are looked at.
constexpr int kHostCheckMs = 500;
// What a balloon timeout of 0 means: the shell's usual time.
constexpr int kDefaultBalloonMs = 10000;

// thread_local, so each calling thread reads the result of its own last call.
thread_local int lastError = 0;

QIcon ToQIcon(const IconHandle& icon) {
  // A null handle, a non-positive size or a wrong pixel count gives an empty icon. For example,
  // 16×16 needs exactly 256 values.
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
  // NIIF_NONE, NIIF_USER and unknown flags all map to NoIcon; ShowBalloon handles NIIF_USER
  // itself.
  switch (flags) {
    case NIIF_INFO: return QSystemTrayIcon::Information;
    case NIIF_WARNING: return QSystemTrayIcon::Warning;
    case NIIF_ERROR: return QSystemTrayIcon::Critical;
    default: return QSystemTrayIcon::NoIcon;
  }
}

bool LocalWindowLives(WindowHandle h) {
  // A live window is nonzero, owned by this process and still existing. Both commands and the
  // timer use this test.
  return h != 0 && WindowProcessId(h) == static_cast<int>(::getpid()) && IsWindow(h);
}

struct Entry {
  TrayIconState state;
  IconHandle icon;
  // state is what CurrentTrayIcons reports.
  std::unique_ptr<QSystemTrayIcon> shown;  // null while only recorded
};

// The notification area of this process; lives on the application's thread.
class Tray {
 public:
  static Tray& Instance() {
    // Never destroyed: its Qt objects must not outlive the application.
    static Tray* tray = new Tray;
    return *tray;
  }

  int Apply(std::uint32_t message, const NotifyIconData& d) {
    // Starting the watch here means the first command already knows whether a tray exists.
    StartWatching();
    const auto key = std::make_pair(d.hWnd, d.uID);
    auto it = entries_.find(key);
    // A nonzero error returns with nothing changed. The switch then uses `it` for modify and
    // delete, which holds only because those commands were refused for a missing key.
    if (int error = tray_detail::CheckCommand(message, d, LocalWindowLives(d.hWnd), it != entries_.end()))
      return error;
    switch (message) {
      case NIM_ADD: {
        Entry& e = entries_[key];
        e.state.window = d.hWnd;
        e.state.id = d.uID;
        Update(e, d);
        // Without a tray the entry is only recorded, and shown stays null.
        if (hostAvailable_) Show(e);
        return 0;
      }
      case NIM_MODIFY:
        Update(it->second, d);
        return 0;
      default:  // NIM_DELETE
        // Erasing destroys the QSystemTrayIcon, which takes the icon off the tray.
        entries_.erase(it);
        return 0;
    }
  }

  std::vector<TrayIconState> States() const {
    std::vector<TrayIconState> out;
    for (const auto& [key, e] : entries_) out.push_back(e.state);
    return out;
  }

  bool hostAvailable() const { return hostAvailable_; }

  // The host went away and a host is there now: icons are gone, windows re-add.
  void HostAppeared() {
    // The records are cleared before the message is posted, so the windows' later NIM_ADDs do not
    // fail as already existing.
    entries_.clear();
    PostToAllWindows(RegisterWindowMessage(kTaskbarCreatedMessage), 0, 0);
  }

  void StartWatching() {
    // Runs once; the timer's parent is the application, which deletes it.
    if (watch_) return;
    hostAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    watch_ = new QTimer(QCoreApplication::instance());
    QObject::connect(watch_, &QTimer::timeout, [this] { Check(); });
    watch_->start(kHostCheckMs);
  }

 private:
  void Check() {
    // As the shell does, icons of windows that are gone are dropped.
    for (auto it = entries_.begin(); it != entries_.end();)
      it = LocalWindowLives(it->first.first) ? std::next(it) : entries_.erase(it);
    bool now = QSystemTrayIcon::isSystemTrayAvailable();
    if (now == hostAvailable_) return;
    hostAvailable_ = now;
    if (now) {
      HostAppeared();
    } else {
      // When the tray vanishes, the records go and no message is sent; the windows re-add their
      // icons when HostAppeared runs.
      entries_.clear();
    }
  }

  void Update(Entry& e, const NotifyIconData& d) {
    // The recorded state always changes; a shown icon gets only the parts the flags name.
    tray_detail::UpdateState(d, &e.state, &e.icon);
    if (!e.shown) return;
    if (d.uFlags & NIF_ICON) e.shown->setIcon(ToQIcon(e.icon));
    if (d.uFlags & NIF_TIP) e.shown->setToolTip(QString::fromStdWString(e.state.tip));
    if (d.uFlags & NIF_INFO) ShowBalloon(e);
  }

  void ShowBalloon(Entry& e) {
    const TrayIconState& s = e.state;
    // Every balloon gets kDefaultBalloonMs.
    int ms = kDefaultBalloonMs;
    QString title = QString::fromStdWString(s.balloonTitle);
    QString text = QString::fromStdWString(s.balloonText);
    // NIIF_USER shows the tray icon's own image in the balloon.
    if (s.balloonIcon == NIIF_USER)
      e.shown->showMessage(title, text, ToQIcon(e.icon), ms);
    else
      e.shown->showMessage(title, text, ToQBalloonIcon(s.balloonIcon), ms);
  }

  void Show(Entry& e) {
    e.shown = std::make_unique<QSystemTrayIcon>();
    QSystemTrayIcon* q = e.shown.get();
    q->setIcon(ToQIcon(e.icon));
    q->setToolTip(QString::fromStdWString(e.state.tip));
    const WindowHandle window = e.state.window;
    const std::uint32_t id = e.state.id;
    // notify looks the entry up on every event instead of keeping a pointer. So an event after the
    // icon is deleted posts nothing, and a changed callback message takes effect.
    auto notify = [this, window, id](std::uint32_t event) {
      auto it = entries_.find({window, id});
      if (it == entries_.end() || it->second.state.callbackMessage == 0) return;
      PostMessage(window, it->second.state.callbackMessage, id, event);
    };
    QObject::connect(q, &QSystemTrayIcon::activated, [notify](QSystemTrayIcon::ActivationReason r) {
      switch (r) {
        // Qt reports a click once, so it is posted as the down and up pair a window expects; a
        // double click gets only WM_LBUTTONDBLCLK.
        case QSystemTrayIcon::Context: notify(WM_RBUTTONDOWN); notify(WM_RBUTTONUP); break;
        case QSystemTrayIcon::DoubleClick: notify(WM_LBUTTONDBLCLK); break;
        case QSystemTrayIcon::Trigger: notify(WM_LBUTTONDOWN); notify(WM_LBUTTONUP); break;
        case QSystemTrayIcon::MiddleClick: notify(WM_MBUTTONDOWN); notify(WM_MBUTTONUP); break;
        default: break;
      }
    });
    QObject::connect(q, &QSystemTrayIcon::messageClicked, [notify] { notify(NIN_BALLOONUSERCLICK); });
    q->show();
    e.state.inTrayHost = true;
    // A balloon set while the icon was only recorded is shown once the icon appears.
    if (e.state.balloonShown) ShowBalloon(e);
  }

  std::map<std::pair<WindowHandle, std::uint32_t>, Entry> entries_;
  QTimer* watch_ = nullptr;
  bool hostAvailable_ = false;
};

// Work for the application's thread, in an event built whole before it is
// queued, so that the hand-over can be stated after it (queued_handover.h).
struct TrayWork : QEvent {
  static QEvent::Type Type() {
    // The type is registered once, on first use, and every TrayWork shares it.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  explicit TrayWork(std::function<void()> work) : QEvent(Type()), run(std::move(work)) {}
  std::function<void()> run;
  // done is fulfilled after run, which releases the thread waiting in OnTrayThread.
  std::promise<void> done;
};

// Runs queued tray work on the application's thread.
class TrayWorkReceiver : public QObject {
 public:
  bool event(QEvent* e) override {
    // Called for every event, paired with MarkQueued in OnTrayThread; events of other types go on
    // to QObject.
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
  // With no application, Result{} is returned.
  if (!app) return Result{};
  // On the application's thread the work runs directly; posting and waiting there would block the
  // very loop that must run it.
  if (QThread::currentThread() == app->thread()) return work();
  // Made on the application's thread the first time one is needed there.
  static TrayWorkReceiver* receiver = [app] {
    auto* made = new TrayWorkReceiver;
    made->moveToThread(app->thread());
    return made;
  }();
  Result result{};
  // Capturing by reference holds up because this function waits for done before it returns.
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
  // Without an application the answer is overridden with the invalid-window error.
  if (!QCoreApplication::instance()) error = kErrorInvalidWindow;
  // A success stores 0 too, so this holds the result of the last call.
  lastError = error;
  return error == 0;
}

int LastNotifyIconError() { return lastError; }

bool TrayHostAvailable() {
  return OnTrayThread([] {
    Tray::Instance().StartWatching();
    return Tray::Instance().hostAvailable();
  });
}

std::vector<TrayIconState> CurrentTrayIcons() {
  return OnTrayThread([] { return Tray::Instance().States(); });
}

// The lambda returns 0 because OnTrayThread needs a result it can default-construct.
void RestartTrayHostForTesting() {
  OnTrayThread([] {
    Tray::Instance().HostAppeared();
    return 0;
  });
}

}  // namespace platform

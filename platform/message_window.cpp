#include "platform/message_window.h"
#include "platform/message_window_core.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/queued_handover.h"
#include "platform/window_link.h"

namespace platform {
namespace window_detail {
namespace {

// Windows never fires a timer faster than this; a 0 period would spin.
constexpr std::uint32_t kMinTimerMs = 10;

QEvent::Type EventType(int index) {
  static const QEvent::Type types[3] = {static_cast<QEvent::Type>(QEvent::registerEventType()),
                                        static_cast<QEvent::Type>(QEvent::registerEventType()),
                                        static_cast<QEvent::Type>(QEvent::registerEventType())};
  return types[index];
}
QEvent::Type PostedType() { return EventType(0); }
QEvent::Type SentType() { return EventType(1); }
QEvent::Type CallType() { return EventType(2); }

struct PostedMessage : QEvent {
  PostedMessage(std::uint32_t m, std::uintptr_t w, std::intptr_t l, Type type = PostedType())
      : QEvent(type), msg(m), wParam(w), lParam(l) {}
  std::uint32_t msg;
  std::uintptr_t wParam;
  std::intptr_t lParam;
};

// The waiting side learns the outcome exactly once: from the handler, or from
// the destructor when Qt discards the event because the window went away.
struct SentMessage : PostedMessage {
  SentMessage(std::uint32_t m, std::uintptr_t w, std::intptr_t l, window_link::SendDone d)
      : PostedMessage(m, w, l, SentType()), done(std::move(d)) {}
  ~SentMessage() override {
    if (done) done(0, false);
  }
  void Finish(std::intptr_t result) {
    auto d = std::move(done);
    done = nullptr;
    d(result, true);
  }
  window_link::SendDone done;
};

// Work for the window's own thread (timers, modal loops) asked from elsewhere.
struct Call : QEvent {
  explicit Call(std::function<void()> f) : QEvent(CallType()), fn(std::move(f)) {}
  std::function<void()> fn;
};

}  // namespace

class WindowObject : public QObject {
 public:
  explicit WindowObject(WindowCore* core) : core_(core) {}

 protected:
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  WindowCore* core_;
};

// Queues an event for the window object's thread.
void Queue(WindowObject* object, QEvent* event) {
  queued_handover::MarkQueued(object);
  QCoreApplication::postEvent(object, event);
}

struct WindowCore : WindowCoreBase {
  WindowObject* object = nullptr;
  std::map<std::uintptr_t, int> timers;  // id -> Qt timer id
  std::vector<QEventLoop*> modalLoops;

  // Runs `fn` on the window's thread: now, or queued from another thread.
  bool RunHere(std::function<void()> fn);

  bool StartTimer(std::uintptr_t id, std::uint32_t ms) {
    StopTimer(id);
    if (destroyed) return false;
    int qtId = object->startTimer(std::chrono::milliseconds(std::max(ms, kMinTimerMs)),
                                  Qt::PreciseTimer);
    if (qtId != 0) timers[id] = qtId;
    return qtId != 0;
  }
  void StopTimer(std::uintptr_t id) {
    auto it = timers.find(id);
    if (it == timers.end()) return;
    object->killTimer(it->second);
    timers.erase(it);
  }
  void EndModal(int code) {
    if (modalLoops.empty()) {
      endPending = true;
      endCode = code;
    } else {
      modalLoops.back()->exit(code);
    }
  }
  void Release();
};

namespace {

// The table holds this back end's windows only.
WindowCore* Core(WindowCoreBase* core) { return static_cast<WindowCore*>(core); }

// Guarded by the window table's lock. A random start keeps handles of an
// earlier process with the same pid from naming a window of this one.
std::uint32_t& NextSerial() {
  static std::uint32_t serial = static_cast<std::uint32_t>(std::random_device{}()) | 1u;
  return serial;
}

}  // namespace

std::intptr_t DefaultClassProcedure(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }

bool IsLocal(WindowHandle h) {
  return h != 0 && static_cast<std::uint32_t>(h >> 32) == static_cast<std::uint32_t>(::getpid());
}

bool WindowCore::RunHere(std::function<void()> fn) {
  if (OnOwnThread()) {
    fn();
    return true;
  }
  std::lock_guard<std::mutex> g(Windows().lock);
  if (!Windows().windows.count(handle)) return false;
  Queue(object, new Call(std::move(fn)));
  return true;
}

void WindowCore::Release() {
  {
    // Other threads' windows come and go in the same table.
    std::lock_guard<std::mutex> g(Windows().lock);
    if (!Windows().windows.count(handle)) return;
  }
  window_link::UnpublishWindow(handle);
  {
    std::lock_guard<std::mutex> g(Windows().lock);
    Windows().windows.erase(handle);
  }
  destroyed = true;
  for (auto& [id, qtId] : timers) object->killTimer(qtId);
  timers.clear();
  for (QEventLoop* loop : modalLoops) loop->exit(kModalAborted);
}

bool WindowObject::event(QEvent* e) {
  queued_handover::TakeQueued(this);
  if (e->type() == SentType()) {
    auto* m = static_cast<SentMessage*>(e);
    if (!core_->destroyed) m->Finish(core_->Dispatch(m->msg, m->wParam, m->lParam));
    return true;
  }
  if (e->type() == PostedType()) {
    auto* m = static_cast<PostedMessage*>(e);
    if (!core_->destroyed) core_->Dispatch(m->msg, m->wParam, m->lParam);
    return true;
  }
  if (e->type() == CallType()) {
    static_cast<Call*>(e)->fn();
    return true;
  }
  return QObject::event(e);
}

void WindowObject::timerEvent(QTimerEvent* e) {
  for (auto& [id, qtId] : core_->timers) {
    if (qtId != e->timerId()) continue;
    std::uintptr_t timerId = id;  // the handler may change the timer table
    core_->Dispatch(WM_TIMER, timerId, 0);
    return;
  }
}

}  // namespace window_detail

namespace window_link {

bool PostLocal(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  auto& reg = window_detail::Windows();
  std::lock_guard<std::mutex> g(reg.lock);
  auto it = reg.windows.find(to);
  if (it == reg.windows.end()) return false;
  window_detail::Queue(window_detail::Core(it->second)->object,
                       new window_detail::PostedMessage(msg, wParam, lParam));
  return true;
}

bool SendLocalAsync(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam,
                    std::intptr_t lParam, SendDone done) {
  auto& reg = window_detail::Windows();
  std::lock_guard<std::mutex> g(reg.lock);
  auto it = reg.windows.find(to);
  if (it == reg.windows.end()) return false;
  window_detail::Queue(window_detail::Core(it->second)->object,
                       new window_detail::SentMessage(msg, wParam, lParam, std::move(done)));
  return true;
}

bool LocalExists(WindowHandle to) {
  auto& reg = window_detail::Windows();
  std::lock_guard<std::mutex> g(reg.lock);
  return reg.windows.count(to) != 0;
}

}  // namespace window_link

namespace {

std::intptr_t SendLocal(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam,
                        std::intptr_t lParam) {
  // A window of this thread cannot go away meanwhile: only this thread
  // destroys it.
  if (auto* core = window_detail::OwnThreadCore(to)) return core->Dispatch(msg, wParam, lParam);

  struct Outcome {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::intptr_t result = 0;
  };
  auto outcome = std::make_shared<Outcome>();
  bool queued = window_link::SendLocalAsync(to, msg, wParam, lParam,
                                            [outcome](std::intptr_t result, bool) {
                                              std::lock_guard<std::mutex> g(outcome->lock);
                                              outcome->result = result;
                                              outcome->done = true;
                                              outcome->finished.notify_all();
                                            });
  if (!queued) return 0;
  std::unique_lock<std::mutex> g(outcome->lock);
  outcome->finished.wait(g, [&] { return outcome->done; });
  return outcome->result;
}

// A handle of this process that this copy of the layer does not hold is
// either gone or a window of another copy in the same process (a loaded
// library carries its own); the process's window socket answers for both, as
// the system does for a library's window on Windows.
bool HeldHere(WindowHandle h) { return window_detail::IsLocal(h) && window_link::LocalExists(h); }

}  // namespace

MessageWindow::MessageWindow() : core_(std::make_unique<window_detail::WindowCore>()) {
  // Gives a thread not started by Qt its event dispatcher now, so timers can
  // be set before its first message loop runs.
  { QEventLoop dispatcherForThisThread; }
  core_->owner = this;
  core_->object = new window_detail::WindowObject(core_.get());
  // Reachable by handle from other processes from the start, as windows are.
  window_link::StartListener();
  auto& reg = window_detail::Windows();
  std::lock_guard<std::mutex> g(reg.lock);
  std::uint32_t serial;
  do {
    serial = window_detail::NextSerial()++;
    core_->handle = (static_cast<WindowHandle>(static_cast<std::uint32_t>(::getpid())) << 32) | serial;
  } while (serial == 0 || reg.windows.count(core_->handle));
  reg.windows[core_->handle] = core_.get();
}

MessageWindow::~MessageWindow() {
  core_->Release();
  // Discards queued messages; waiting senders get 0.
  delete core_->object;
}

WindowHandle MessageWindow::handle() const { return core_->handle; }

bool MessageWindow::Publish(const std::string& className) {
  if (core_->destroyed) return false;
  return window_link::PublishClass(className, core_->handle);
}

bool MessageWindow::Post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  return PostMessage(core_->handle, msg, wParam, lParam);
}

std::intptr_t MessageWindow::Send(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  return SendLocal(core_->handle, msg, wParam, lParam);
}

bool MessageWindow::SetTimer(std::uintptr_t id, std::uint32_t ms) {
  auto* core = core_.get();
  if (core->OnOwnThread()) return core->StartTimer(id, ms);
  return core->RunHere([core, id, ms] { core->StartTimer(id, ms); });
}

bool MessageWindow::KillTimer(std::uintptr_t id) {
  auto* core = core_.get();
  return core->RunHere([core, id] { core->StopTimer(id); });
}

int MessageWindow::RunModal() {
  if (core_->endPending) {
    core_->endPending = false;
    return core_->endCode;
  }
  if (core_->destroyed) return window_detail::kModalAborted;
  QEventLoop loop;
  core_->modalLoops.push_back(&loop);
  int code = loop.exec();
  core_->modalLoops.pop_back();
  return code;
}

void MessageWindow::EndModal(int code) {
  auto* core = core_.get();
  core->RunHere([core, code] { core->EndModal(code); });
}

void MessageWindow::Destroy() {
  if (core_->destroyed) return;
  core_->Dispatch(WM_DESTROY, 0, 0);
  core_->Dispatch(WM_NCDESTROY, 0, 0);
  core_->Release();
}

bool MessageWindow::destroyed() const { return core_->destroyed; }

std::intptr_t MessageWindow::WindowProc(std::uint32_t msg, std::uintptr_t, std::intptr_t) {
  if (msg == WM_CLOSE) Destroy();
  return 0;
}

std::uint32_t RegisterWindowMessage(const std::string& name) {
  constexpr std::uint32_t kFirst = 0xC000, kLast = 0xFFFF;
  static std::mutex lock;
  static std::map<std::string, std::uint32_t> numbers;
  if (name.empty()) return 0;
  std::lock_guard<std::mutex> g(lock);
  auto it = numbers.find(name);
  if (it != numbers.end()) return it->second;
  if (numbers.size() > kLast - kFirst) return 0;
  std::uint32_t number = kFirst + static_cast<std::uint32_t>(numbers.size());
  numbers.emplace(name, number);
  return number;
}

void PostToAllWindows(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  auto& reg = window_detail::Windows();
  std::lock_guard<std::mutex> g(reg.lock);
  for (auto& [handle, core] : reg.windows)
    window_detail::Queue(window_detail::Core(core)->object, new window_detail::PostedMessage(msg, wParam, lParam));
}

bool RunOnWindowThread(WindowHandle window, std::function<void()> work) {
  auto& reg = window_detail::Windows();
  {
    std::lock_guard<std::mutex> g(reg.lock);
    auto it = reg.windows.find(window);
    if (it == reg.windows.end()) return false;
    if (!it->second->OnOwnThread()) {
      window_detail::Queue(window_detail::Core(it->second)->object, new window_detail::Call(std::move(work)));
      return true;
    }
  }
  work();  // outside the lock: the work may post or look windows up
  return true;
}

bool PostMessage(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  // Its data would be gone before the receiver ran.
  if (msg == WM_COPYDATA) return false;
  if (HeldHere(to)) return window_link::PostLocal(to, msg, wParam, lParam);
  return to != 0 && window_link::PostRemote(to, msg, wParam, lParam);
}

std::intptr_t SendMessage(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam,
                          std::intptr_t lParam) {
  if (HeldHere(to)) return SendLocal(to, msg, wParam, lParam);
  if (to == 0) return 0;
  if (msg != WM_COPYDATA) return window_link::SendRemote(to, msg, wParam, lParam, nullptr, 0);
  // As on Windows, the data travels with the message; the receiver gets its
  // own copy for the duration of the call.
  const auto* cds = reinterpret_cast<const CopyDataStruct*>(lParam);
  if (!cds) return window_link::SendRemote(to, msg, wParam, 0, nullptr, 0);
  if (cds->cbData > 0 && !cds->lpData) return 0;
  return window_link::SendRemote(to, msg, wParam, static_cast<std::intptr_t>(cds->dwData),
                                 cds->lpData, cds->cbData);
}

std::vector<WindowHandle> FindWindowsByClass(const std::string& className) {
  return window_link::FindClass(className);
}

bool IsWindow(WindowHandle handle) {
  if (HeldHere(handle)) return true;
  return handle != 0 && window_link::ProbeRemote(handle);
}

}  // namespace platform

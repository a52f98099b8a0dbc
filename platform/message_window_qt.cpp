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
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/queued_handover.h"
#include "platform/window_link_linux.h"

namespace platform {
namespace window_detail {
namespace {

// Windows never fires a timer faster than this; a 0 period would spin.
constexpr std::uint32_t kMinTimerMs = 10;

QEvent::Type EventType(int index) {
  static const QEvent::Type types[2] = {static_cast<QEvent::Type>(QEvent::registerEventType()),
                                        static_cast<QEvent::Type>(QEvent::registerEventType())};
  return types[index];
}
QEvent::Type PostedType() { return EventType(0); }
QEvent::Type WakeType() { return EventType(1); }

struct PostedMessage : QEvent {
  PostedMessage(std::uint32_t m, std::uintptr_t w, std::intptr_t l)
      : QEvent(PostedType()), msg(m), wParam(w), lParam(l) {}
  std::uint32_t msg;
  std::uintptr_t wParam;
  std::intptr_t lParam;
};

}  // namespace

struct WindowCore;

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

  void Wake() override { Queue(object, new QEvent(WakeType())); }
  bool StartTimer(std::uintptr_t id, std::uint32_t ms) override {
    StopTimer(id);
    if (destroyed) return false;
    int qtId = object->startTimer(std::chrono::milliseconds(std::max(ms, kMinTimerMs)),
                                  Qt::PreciseTimer);
    if (qtId != 0) timers[id] = qtId;
    return qtId != 0;
  }
  void StopTimer(std::uintptr_t id) override {
    auto it = timers.find(id);
    if (it == timers.end()) return;
    object->killTimer(it->second);
    timers.erase(it);
  }
  bool EndInnermostLoop(int code) override {
    if (modalLoops.empty()) return false;
    modalLoops.back()->exit(code);
    return true;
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

void WindowCore::Release() {
  {
    // Other threads' windows come and go in the same table.
    std::lock_guard<std::mutex> g(Windows().lock);
    if (!Windows().windows.count(handle)) return;
  }
  window_link::UnpublishWindow(handle);
  std::deque<Task> dropped;
  if (!Unlist(&dropped)) return;
  destroyed = true;
  for (auto& [id, qtId] : timers) object->killTimer(qtId);
  timers.clear();
  for (QEventLoop* loop : modalLoops) loop->exit(kModalAborted);
  DropTasks(dropped);
}

bool WindowObject::event(QEvent* e) {
  queued_handover::TakeQueued(this);
  if (e->type() == PostedType()) {
    auto* m = static_cast<PostedMessage*>(e);
    if (!core_->destroyed) core_->Dispatch(m->msg, m->wParam, m->lParam);
    return true;
  }
  if (e->type() == WakeType()) {
    core_->RunNextTask();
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
  auto shared = std::make_shared<SendDone>(std::move(done));
  return window_detail::QueueTask(
      to, {[shared, to, msg, wParam, lParam] {
             window_detail::WindowCoreBase* core = window_detail::OwnThreadCore(to);
             (*shared)(core ? core->Dispatch(msg, wParam, lParam) : 0, core != nullptr);
           },
           [shared] { (*shared)(0, false); }});
}

bool LocalExists(WindowHandle to) {
  auto& reg = window_detail::Windows();
  std::lock_guard<std::mutex> g(reg.lock);
  return reg.windows.count(to) != 0;
}

}  // namespace window_link

namespace {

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
  auto* core = window_detail::Core(core_.get());
  core->owner = this;
  core->object = new window_detail::WindowObject(core);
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
  auto* core = window_detail::Core(core_.get());
  core->Release();
  // Discards the messages still queued.
  delete core->object;
}

bool MessageWindow::Publish(const std::string& className) {
  if (core_->destroyed) return false;
  return window_link::PublishClass(className, core_->handle);
}

int MessageWindow::RunModal() {
  if (std::optional<int> code = core_->ModalAnswerNow()) return *code;
  QEventLoop loop;
  auto* core = window_detail::Core(core_.get());
  core->modalLoops.push_back(&loop);
  int code = loop.exec();
  core->modalLoops.pop_back();
  return code;
}

void MessageWindow::Destroy() {
  if (core_->destroyed) return;
  core_->Dispatch(WM_DESTROY, 0, 0);
  core_->Dispatch(WM_NCDESTROY, 0, 0);
  window_detail::Core(core_.get())->Release();
}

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

bool PostMessage(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  // Its data would be gone before the receiver ran.
  if (msg == WM_COPYDATA) return false;
  if (HeldHere(to)) return window_link::PostLocal(to, msg, wParam, lParam);
  return to != 0 && window_link::PostRemote(to, msg, wParam, lParam);
}

std::intptr_t SendMessage(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam,
                          std::intptr_t lParam) {
  if (HeldHere(to)) return window_detail::SendLocal(to, msg, wParam, lParam);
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

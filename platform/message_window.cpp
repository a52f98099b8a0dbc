// What the message windows do alike on every system, over the back end's
// windows.
#include "platform/message_window.h"
#include "platform/message_window_core.h"

#include <condition_variable>
#include <memory>
#include <utility>

namespace platform {
namespace window_detail {

// This is allocated once and never deleted.
WindowTable& Windows() {
  static auto* table = new WindowTable;
  return *table;
}

// Null both for an unknown handle and for a caller on another thread; the lookup holds the table
// lock, which is released before the caller uses the core.
WindowCoreBase* OwnThreadCore(WindowHandle h) {
  std::lock_guard<std::mutex> g(Windows().lock);
  auto it = Windows().windows.find(h);
  if (it == Windows().windows.end() || !it->second->OnOwnThread()) return nullptr;
  return it->second;
}

std::intptr_t ClassProcedure(WindowHandle h, std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
  WindowCoreBase* core = OwnThreadCore(h);
  // Only the window's own thread runs its WindowProc; any other caller gets the default class
  // procedure.
  return core ? core->OwnWindowProc(msg, w, l) : DefaultClassProcedure(h, msg, w, l);
}

bool WindowCoreBase::RunHere(std::function<void()> fn) {
  if (OnOwnThread()) {
    fn();
    return true;
  }
  // Off the window's thread this answers false when the window is no longer listed; the queued
  // work has no drop callback.
  return QueueTask(handle, {std::move(fn), nullptr});
}

void WindowCoreBase::RunNextTask() {
  // The task is taken under the lock and run after releasing it, because running it may queue
  // tasks or look windows up, and both take the same lock.
  Task task;
  {
    std::lock_guard<std::mutex> g(Windows().lock);
    // Each call runs at most one task; an empty queue makes it a no-op.
    if (tasks.empty()) return;
    task = std::move(tasks.front());
    tasks.pop_front();
  }
  task.run();
}

void WindowCoreBase::EndModal(int code) {
  // When no modal loop takes the code, it is kept for the next RunModal.
  if (EndInnermostLoop(code)) return;
  endPending = true;
  endCode = code;
}

std::optional<int> WindowCoreBase::ModalAnswerNow() {
  // A pending end is consumed once; after destruction, every later call answers kModalAborted.
  if (endPending) {
    endPending = false;
    return endCode;
  }
  if (destroyed) return kModalAborted;
  return std::nullopt;
}

bool WindowCoreBase::Unlist(std::deque<Task>* dropped) {
  std::lock_guard<std::mutex> g(Windows().lock);
  // Erasing the entry and taking the queue under one lock means no QueueTask can add to it
  // afterwards; false when the window is already unlisted.
  if (!Windows().windows.erase(handle)) return false;
  dropped->swap(tasks);
  return true;
}

void DropTasks(std::deque<Task>& tasks) {
  // Drop callbacks let a waiter such as RunAndWait wake with its fallback.
  for (Task& task : tasks)
    if (task.dropped) task.dropped();
  tasks.clear();
}

bool QueueTask(WindowHandle window, Task task) {
  std::lock_guard<std::mutex> g(Windows().lock);
  auto it = Windows().windows.find(window);
  if (it == Windows().windows.end()) return false;
  it->second->tasks.push_back(std::move(task));
  it->second->Wake();
  return true;
}

std::intptr_t RunAndWait(WindowHandle to, std::function<std::intptr_t()> work, std::intptr_t fallback) {
  struct Outcome {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::intptr_t result = 0;
    void Finish(std::intptr_t r) {
      std::lock_guard<std::mutex> g(lock);
      result = r;
      done = true;
      finished.notify_all();
    }
  };
  // Shared because either task callback may be the one that finishes it; the wait below lasts
  // until one of them does.
  auto outcome = std::make_shared<Outcome>();
  // If run, the answer is the work's result; if dropped with the window, the fallback; if never
  // queued, the fallback at once.
  if (!QueueTask(to, {[outcome, work = std::move(work)] { outcome->Finish(work()); },
                      [outcome, fallback] { outcome->Finish(fallback); }}))
    return fallback;
  std::unique_lock<std::mutex> g(outcome->lock);
  // The predicate also covers a Finish that happened before the wait began.
  outcome->finished.wait(g, [&] { return outcome->done; });
  return outcome->result;
}

std::intptr_t SendLocal(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  // On the window's thread the message is dispatched directly, nested inside the caller.
  if (WindowCoreBase* core = OwnThreadCore(to)) return core->Dispatch(msg, wParam, lParam);
  return RunAndWait(
      to,
      [to, msg, wParam, lParam]() -> std::intptr_t {
        // The core is looked up again on arrival, so a window destroyed in between answers 0.
        WindowCoreBase* core = OwnThreadCore(to);
        return core ? core->Dispatch(msg, wParam, lParam) : 0;
      },
      0);
}

namespace {

WindowProcedure* OwnThreadProcedure(WindowHandle h) {
  WindowCoreBase* core = OwnThreadCore(h);
  return core ? &core->procedure : nullptr;
}

}  // namespace
}  // namespace window_detail

WindowHandle MessageWindow::handle() const { return core_->handle; }

bool MessageWindow::Post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  return PostMessage(core_->handle, msg, wParam, lParam);
}

std::intptr_t MessageWindow::Send(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  return window_detail::SendLocal(core_->handle, msg, wParam, lParam);
}

bool MessageWindow::SetTimer(std::uintptr_t id, std::uint32_t ms) {
  window_detail::WindowCoreBase* core = core_.get();
  // On the window's own thread the answer is StartTimer's; elsewhere it only says whether the task
  // was queued.
  if (core->OnOwnThread()) return core->StartTimer(id, ms);
  return core->RunHere([core, id, ms] { core->StartTimer(id, ms); });
}

bool MessageWindow::KillTimer(std::uintptr_t id) {
  window_detail::WindowCoreBase* core = core_.get();
  // From another thread, true means queued, not yet stopped.
  return core->RunHere([core, id] { core->StopTimer(id); });
}

void MessageWindow::EndModal(int code) {
  window_detail::WindowCoreBase* core = core_.get();
  core->RunHere([core, code] { core->EndModal(code); });
}

bool MessageWindow::destroyed() const { return core_->destroyed; }

bool RunOnWindowThread(WindowHandle window, std::function<void()> work) {
  if (window_detail::OwnThreadCore(window)) {
    work();  // outside the lock: the work may post or look windows up
    return true;
  }
  return window_detail::QueueTask(window, {std::move(work), nullptr});
}

WindowProcedure GetWindowProcedure(WindowHandle window) {
  WindowProcedure* slot = window_detail::OwnThreadProcedure(window);
  return slot ? *slot : nullptr;
}

WindowProcedure SetWindowProcedure(WindowHandle window, WindowProcedure procedure) {
  WindowProcedure* slot = window_detail::OwnThreadProcedure(window);
  // Null for a window not on this thread and for a null replacement, which leaves the old
  // procedure in place.
  if (!slot || !procedure) return nullptr;
  return std::exchange(*slot, procedure);
}

std::intptr_t CallWindowProcedure(WindowProcedure procedure, WindowHandle window, std::uint32_t msg,
                                  std::uintptr_t wParam, std::intptr_t lParam) {
  return procedure ? procedure(window, msg, wParam, lParam) : 0;
}

bool IsWindowThread(WindowHandle window) { return window_detail::OwnThreadProcedure(window) != nullptr; }

std::intptr_t SendCopyData(WindowHandle to, std::uintptr_t wParam, std::uintptr_t dwData, const void* data,
                           std::size_t size) {
  // Anything larger than kMaxCopyData (16 MiB) answers 0 without sending, so the size always fits
  // the 32-bit field.
  if (size > kMaxCopyData) return 0;
  // An empty payload carries a null pointer.
  CopyDataStruct cds{dwData, static_cast<std::uint32_t>(size), size ? data : nullptr};
  return SendMessage(to, WM_COPYDATA, wParam, reinterpret_cast<std::intptr_t>(&cds));
}

WindowHandle FindWindowByClass(const std::string& className) {
  std::vector<WindowHandle> found = FindWindowsByClass(className);
  // This is any one of them, since FindWindowsByClass has no order; 0 when none is found.
  return found.empty() ? 0 : found.front();
}

// The process id is the upper 32 bits: handle (1234 << 32) | 7 gives 1234, and handle 0 gives 0.
int WindowProcessId(WindowHandle handle) { return static_cast<int>(handle >> 32); }

}  // namespace platform

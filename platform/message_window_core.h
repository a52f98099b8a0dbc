#pragma once
// Between the message windows' system back ends and what they share
// (message_window.cpp); internal to the platform layer.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/message_window.h"

namespace platform::window_detail {

// What RunModal answers when its window is destroyed under it (or the
// application quits under it).
constexpr int kModalAborted = -1;

// Every window's first procedure: its object's WindowProc while the window
// lives, then the back end's default.
std::intptr_t ClassProcedure(WindowHandle h, std::uint32_t msg, std::uintptr_t w, std::intptr_t l);
// The back end's answer to a message for a window whose object let go of it.
std::intptr_t DefaultClassProcedure(WindowHandle h, std::uint32_t msg, std::uintptr_t w, std::intptr_t l);

// Work for a window's own thread, asked from another thread. `dropped` runs
// instead of `run` when the window goes away first.
struct Task {
  std::function<void()> run;
  std::function<void()> dropped;
};

// The state every back end keeps alike; each back end's WindowCore adds the
// system's part.
struct WindowCoreBase {
  virtual ~WindowCoreBase() = default;

  MessageWindow* owner = nullptr;
  WindowProcedure procedure = &ClassProcedure;  // window thread only
  WindowHandle handle = 0;
  // A window belongs to the thread that made it.
  std::thread::id thread = std::this_thread::get_id();
  bool destroyed = false;  // window thread only
  bool endPending = false;
  int endCode = 0;
  std::deque<Task> tasks;  // under the window table's lock

  std::intptr_t Dispatch(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
    return procedure(handle, msg, w, l);
  }
  std::intptr_t OwnWindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
    return owner->WindowProc(msg, w, l);
  }
  bool OnOwnThread() const { return std::this_thread::get_id() == thread; }

  // Runs `fn` on the window's thread: now, or queued from another thread.
  // False when the window is gone.
  bool RunHere(std::function<void()> fn);
  // What the back end's wake-up runs on the window's thread.
  void RunNextTask();
  // Ends the innermost modal loop, or the next one to start.
  void EndModal(int code);
  // What RunModal answers without running a loop: the code of an end asked
  // before it, or kModalAborted for a destroyed window.
  std::optional<int> ModalAnswerNow();
  // Takes the window out of the table; false when it was not there. The
  // work still queued is handed back, to be dropped once the window is gone.
  bool Unlist(std::deque<Task>* dropped);

  // The system's part. Wake makes the window's thread call RunNextTask once,
  // behind what was posted to it before; it runs under the table's lock.
  virtual void Wake() = 0;
  virtual bool StartTimer(std::uintptr_t id, std::uint32_t ms) = 0;
  virtual void StopTimer(std::uintptr_t id) = 0;
  // False when no modal loop runs.
  virtual bool EndInnermostLoop(int code) = 0;
};

// Runs what was handed back by Unlist as dropped.
void DropTasks(std::deque<Task>& tasks);

// This process's live windows by handle.
struct WindowTable {
  std::mutex lock;
  std::unordered_map<WindowHandle, WindowCoreBase*> windows;
};
// Never destroyed: workers may still post while the process exits.
WindowTable& Windows();

// The live window of this process with that handle when the caller runs on
// its thread (only that thread destroys it, so it stays valid for the call);
// null otherwise.
WindowCoreBase* OwnThreadCore(WindowHandle window);

// Queues `task` for a live window of this process; false (and the task not
// run) when there is none.
bool QueueTask(WindowHandle window, Task task);

// A window of this process: on its own thread the handler runs at once (only
// that thread destroys it); from another thread the call waits for the
// window's thread, and answers 0 if the window goes away first.
std::intptr_t SendLocal(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

// Runs `work` on the window's thread and waits for its answer; `fallback`
// when the window goes away first or is not there.
std::intptr_t RunAndWait(WindowHandle to, std::function<std::intptr_t()> work, std::intptr_t fallback);

}  // namespace platform::window_detail

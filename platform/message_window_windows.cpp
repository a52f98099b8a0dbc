// Message windows on Windows: each MessageWindow owns a hidden top-level
// window of one registered class, so the system queues, routes and marshals
// its messages, in this process and from others. Publishing a class name adds
// a hidden "face" window of that class that hands what it receives to its
// owner; the face is an owned window of it from its creation, so finders
// answer the owner's handle.
#include "platform/message_window.h"
#include "platform/message_window_core.h"
#include "platform/message_window_native.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/machine_root.h"
#include "platform/name_hash.h"
#include "platform/windows_text.h"

namespace platform {

static_assert(sizeof(CopyDataStruct) == sizeof(COPYDATASTRUCT) &&
                  offsetof(CopyDataStruct, dwData) == offsetof(COPYDATASTRUCT, dwData) &&
                  offsetof(CopyDataStruct, cbData) == offsetof(COPYDATASTRUCT, cbData) &&
                  offsetof(CopyDataStruct, lpData) == offsetof(COPYDATASTRUCT, lpData),
              "WM_COPYDATA's lParam is handed over as it is");

namespace window_detail {
namespace {

// Windows never fires a timer faster than this; a 0 period would spin.
constexpr std::uint32_t kMinTimerMs = USER_TIMER_MINIMUM;
// The system's limit on class names.
constexpr std::size_t kMaxClassName = 255;

constexpr wchar_t kWindowClass[] = L"LumitrackMessageWindow";

// Wakes a window's thread for work queued by another thread of ours.
UINT CallMessage() {
  static const UINT message = RegisterWindowMessageW(L"LumitrackMessageWindowCall");
  return message;
}

// Work for the window's own thread. `dropped` runs instead of `run` when the
// window goes away first.
struct Task {
  std::function<void()> run;
  std::function<void()> dropped;
};

struct ModalLoop {
  bool ended = false;
  int code = 0;
};

}  // namespace

struct WindowCore : WindowCoreBase {
  HWND hwnd = nullptr;
  std::map<std::string, HWND> faces;      // published class -> face; window thread only
  std::vector<ModalLoop*> modalLoops;     // window thread only
  std::deque<Task> tasks;                 // under the window table's lock

  // Runs `fn` on the window's thread: now, or queued from another thread.
  bool RunHere(std::function<void()> fn);
  void RunNextTask();

  bool StartTimer(std::uintptr_t id, std::uint32_t ms) {
    if (destroyed) return false;
    return ::SetTimer(hwnd, id, std::max(ms, kMinTimerMs), nullptr) != 0;
  }
  void StopTimer(std::uintptr_t id) {
    if (!destroyed) ::KillTimer(hwnd, id);
  }
  void EndModal(int code) {
    if (modalLoops.empty()) {
      endPending = true;
      endCode = code;
    } else {
      modalLoops.back()->ended = true;
      modalLoops.back()->code = code;
    }
  }
  bool Publish(const std::string& className);
  void Release();
};

namespace {

// The table holds this back end's windows only.
WindowCore* Core(WindowCoreBase* core) { return static_cast<WindowCore*>(core); }

WindowCore* CoreOf(HWND hwnd) {
  return reinterpret_cast<WindowCore*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

LRESULT CALLBACK WindowClassProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  WindowCore* core = CoreOf(hwnd);
  // Before the object is attached (creation) and after it let go.
  if (!core) return DefWindowProcW(hwnd, msg, w, l);
  if (msg == CallMessage()) {
    core->RunNextTask();
    return 0;
  }
  const LRESULT result = core->Dispatch(msg, w, static_cast<std::intptr_t>(l));
  if (msg == WM_NCDESTROY) core->Release();
  return result;
}

// What a face hands to its owner: what other programs send a window they
// found by class. The rest (its own life, broadcasts) the owner gets itself.
bool FaceForwards(UINT msg) {
  return msg == WM_CLOSE || msg == WM_COPYDATA || msg == WM_COMMAND || msg >= WM_USER;
}

LRESULT CALLBACK FaceClassProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  WindowCore* core = CoreOf(hwnd);
  if (!core || !FaceForwards(msg) || msg == CallMessage()) return DefWindowProcW(hwnd, msg, w, l);
  return core->Dispatch(msg, w, static_cast<std::intptr_t>(l));
}

HINSTANCE ThisModule() { return GetModuleHandleW(nullptr); }

bool RegisterClassOnce(const std::wstring& name, WNDPROC proc) {
  static std::mutex lock;
  static std::set<std::wstring>* registered = new std::set<std::wstring>;
  std::lock_guard<std::mutex> g(lock);
  if (registered->count(name)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = ThisModule();
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name.c_str();
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  registered->insert(name);
  return true;
}

// The MessageWindow that a face found by class stands for; null for any
// other window (the suite's own may have owners too, of other classes).
HWND FaceOwner(HWND hwnd) {
  HWND owner = GetWindow(hwnd, GW_OWNER);
  wchar_t name[std::size(kWindowClass) + 1];
  if (!owner || GetClassNameW(owner, name, static_cast<int>(std::size(name))) <= 0) return nullptr;
  return std::wstring_view(name) == kWindowClass ? owner : nullptr;
}

// The system's class name for a published class: the name itself without a
// machine root, so the suite's real windows are found; scoped by the root
// otherwise, so roots never meet. "" when it cannot be a class name.
std::wstring SystemClassName(const std::string& className) {
  if (className.empty()) return L"";
  std::string name = MachineRoot().empty() ? className : NameScope() + "cls/" + className;
  std::wstring wide;
  if (!windows::Utf8ToWide(name, &wide)) return L"";
  if (wide.size() > kMaxClassName) windows::Utf8ToWide(NameScope() + "cls/" + HashedName(name), &wide);
  return wide;
}

}  // namespace

// Its last messages, after the object let go of it.
std::intptr_t DefaultClassProcedure(WindowHandle h, std::uint32_t msg, std::uintptr_t w, std::intptr_t l) {
  return DefWindowProcW(NativeWindow(h), msg, w, l);
}

// A live MessageWindow of this process.
bool IsMessageWindow(WindowHandle h) {
  std::lock_guard<std::mutex> g(Windows().lock);
  return Windows().windows.count(h) != 0;
}

bool WindowCore::RunHere(std::function<void()> fn) {
  if (OnOwnThread()) {
    fn();
    return true;
  }
  std::lock_guard<std::mutex> g(Windows().lock);
  if (!Windows().windows.count(handle)) return false;
  tasks.push_back({std::move(fn), nullptr});
  PostMessageW(hwnd, CallMessage(), 0, 0);
  return true;
}

void WindowCore::RunNextTask() {
  Task task;
  {
    std::lock_guard<std::mutex> g(Windows().lock);
    if (tasks.empty()) return;
    task = std::move(tasks.front());
    tasks.pop_front();
  }
  task.run();
}

bool WindowCore::Publish(const std::string& className) {
  if (destroyed) return false;
  if (faces.count(className)) return true;
  const std::wstring name = SystemClassName(className);
  if (name.empty() || !RegisterClassOnce(name, &FaceClassProc)) return false;
  // Owned from the start: a finder in another process may see the face at
  // once, and must never answer the face itself.
  HWND face = CreateWindowExW(WS_EX_TOOLWINDOW, name.c_str(), L"", WS_POPUP, 0, 0, 0, 0, hwnd, nullptr,
                              ThisModule(), nullptr);
  if (!face) return false;
  SetWindowLongPtrW(face, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  faces[className] = face;
  return true;
}

void WindowCore::Release() {
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> g(Windows().lock);
    if (!Windows().windows.erase(handle)) return;
    dropped.swap(tasks);
  }
  destroyed = true;
  // The names are free on return, as the window is gone.
  for (auto& [cls, face] : faces) {
    SetWindowLongPtrW(face, GWLP_USERDATA, 0);
    DestroyWindow(face);
  }
  faces.clear();
  for (ModalLoop* loop : modalLoops) {
    loop->ended = true;
    loop->code = kModalAborted;
  }
  for (Task& task : dropped)
    if (task.dropped) task.dropped();
}

namespace {

// Runs `work` on the window's thread and waits for its answer; `fallback`
// when the window goes away first or is not there.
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
  auto outcome = std::make_shared<Outcome>();
  {
    auto& reg = Windows();
    std::lock_guard<std::mutex> g(reg.lock);
    auto it = reg.windows.find(to);
    if (it == reg.windows.end()) return fallback;
    WindowCore* core = Core(it->second);
    core->tasks.push_back({[outcome, work = std::move(work)] { outcome->Finish(work()); },
                           [outcome, fallback] { outcome->Finish(fallback); }});
    PostMessageW(core->hwnd, CallMessage(), 0, 0);
  }
  std::unique_lock<std::mutex> g(outcome->lock);
  outcome->finished.wait(g, [&] { return outcome->done; });
  return outcome->result;
}

// A window of this process: on its own thread the handler runs at once
// (a window of this thread cannot go away meanwhile); from another thread the
// call waits for the window's thread, and answers 0 if the window goes away.
std::intptr_t SendLocal(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (WindowCoreBase* core = OwnThreadCore(to)) return core->Dispatch(msg, wParam, lParam);
  return RunAndWait(
      to,
      [to, msg, wParam, lParam]() -> std::intptr_t {
        WindowCoreBase* core = OwnThreadCore(to);
        return core ? core->Dispatch(msg, wParam, lParam) : 0;
      },
      0);
}

// The system window of a handle, if the process in the handle still owns it.
HWND OwnedWindow(WindowHandle to) {
  HWND hwnd = NativeWindow(to);
  DWORD pid = 0;
  if (!hwnd || !GetWindowThreadProcessId(hwnd, &pid) || pid != static_cast<DWORD>(to >> 32)) return nullptr;
  return hwnd;
}

}  // namespace
}  // namespace window_detail

using window_detail::WindowCore;
using window_detail::Windows;

HWND NativeWindow(WindowHandle window) {
  // Window handles are 32-bit values, sign-extended, in every process.
  return window == 0 ? nullptr
                     : reinterpret_cast<HWND>(static_cast<std::intptr_t>(static_cast<std::int32_t>(window)));
}

WindowHandle WindowHandleOf(HWND hwnd) {
  DWORD pid = 0;
  if (!hwnd || !GetWindowThreadProcessId(hwnd, &pid)) return 0;
  return (static_cast<WindowHandle>(pid) << 32) |
         static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd));
}

std::vector<HWND> TopLevelWindowsOf(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } search{pid, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == s->pid) s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

MessageWindow::MessageWindow() : core_(std::make_unique<WindowCore>()) {
  core_->owner = this;
  if (window_detail::RegisterClassOnce(window_detail::kWindowClass, &window_detail::WindowClassProc)) {
    core_->hwnd = CreateWindowExW(0, window_detail::kWindowClass, L"",
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                  window_detail::ThisModule(), nullptr);
  }
  if (!core_->hwnd) {
    // The system refused (out of window handles): a window that was destroyed.
    core_->destroyed = true;
    return;
  }
  core_->handle = WindowHandleOf(core_->hwnd);
  {
    std::lock_guard<std::mutex> g(Windows().lock);
    Windows().windows[core_->handle] = core_.get();
  }
  SetWindowLongPtrW(core_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(core_.get()));
}

MessageWindow::~MessageWindow() {
  if (core_->destroyed) return;
  // The derived object is gone: the last messages go to the default procedure.
  SetWindowLongPtrW(core_->hwnd, GWLP_USERDATA, 0);
  core_->Release();
  DestroyWindow(core_->hwnd);
}

WindowHandle MessageWindow::handle() const { return core_->handle; }

bool MessageWindow::Publish(const std::string& className) {
  if (core_->OnOwnThread()) return core_->Publish(className);
  WindowCore* core = core_.get();
  return window_detail::RunAndWait(
             core_->handle, [core, className]() -> std::intptr_t { return core->Publish(className); }, 0) != 0;
}

bool MessageWindow::Post(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  return PostMessage(core_->handle, msg, wParam, lParam);
}

std::intptr_t MessageWindow::Send(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  return window_detail::SendLocal(core_->handle, msg, wParam, lParam);
}

bool MessageWindow::SetTimer(std::uintptr_t id, std::uint32_t ms) {
  WindowCore* core = core_.get();
  if (core->OnOwnThread()) return core->StartTimer(id, ms);
  return core->RunHere([core, id, ms] { core->StartTimer(id, ms); });
}

bool MessageWindow::KillTimer(std::uintptr_t id) {
  WindowCore* core = core_.get();
  return core->RunHere([core, id] { core->StopTimer(id); });
}

int MessageWindow::RunModal() {
  if (core_->endPending) {
    core_->endPending = false;
    return core_->endCode;
  }
  if (core_->destroyed) return window_detail::kModalAborted;
  window_detail::ModalLoop loop;
  core_->modalLoops.push_back(&loop);
  while (!loop.ended) {
    MSG m;
    const BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got <= 0) {
      // The application quits: every loop ends, the outer ones too.
      if (got == 0) PostQuitMessage(static_cast<int>(m.wParam));
      loop.code = window_detail::kModalAborted;
      break;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  core_->modalLoops.pop_back();
  return loop.code;
}

void MessageWindow::EndModal(int code) {
  WindowCore* core = core_.get();
  core->RunHere([core, code] { core->EndModal(code); });
}

void MessageWindow::Destroy() {
  if (core_->destroyed) return;
  // WM_DESTROY and WM_NCDESTROY go through the window's procedure; the last
  // one releases the window.
  DestroyWindow(core_->hwnd);
  core_->Release();
}

bool MessageWindow::destroyed() const { return core_->destroyed; }

std::intptr_t MessageWindow::WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (msg == WM_CLOSE) {
    Destroy();
    return 0;
  }
  if (core_->destroyed) return 0;
  return DefWindowProcW(core_->hwnd, msg, wParam, lParam);
}

std::uint32_t RegisterWindowMessage(const std::string& name) {
  std::wstring wide;
  if (name.empty() || !windows::Utf8ToWide(name, &wide)) return 0;
  // The system's numbers, the same in every process (the shell's
  // "TaskbarCreated" included).
  return RegisterWindowMessageW(wide.c_str());
}

void PostToAllWindows(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  auto& reg = Windows();
  std::lock_guard<std::mutex> g(reg.lock);
  for (auto& [handle, core] : reg.windows) PostMessageW(window_detail::Core(core)->hwnd, msg, wParam, lParam);
}

bool RunOnWindowThread(WindowHandle window, std::function<void()> work) {
  WindowCore* core = nullptr;
  {
    auto& reg = Windows();
    std::lock_guard<std::mutex> g(reg.lock);
    auto it = reg.windows.find(window);
    if (it == reg.windows.end()) return false;
    core = window_detail::Core(it->second);
    if (!core->OnOwnThread()) {
      core->tasks.push_back({std::move(work), nullptr});
      PostMessageW(core->hwnd, window_detail::CallMessage(), 0, 0);
      return true;
    }
  }
  work();  // outside the lock: the work may post or look windows up
  return true;
}

bool PostMessage(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  // Its data would be gone before the receiver ran.
  if (msg == WM_COPYDATA || to == 0) return false;
  {
    auto& reg = Windows();
    std::lock_guard<std::mutex> g(reg.lock);
    auto it = reg.windows.find(to);
    if (it != reg.windows.end()) return PostMessageW(window_detail::Core(it->second)->hwnd, msg, wParam, lParam);
  }
  // Another process's window, or one of ours that is no MessageWindow (a
  // control, a window of a library).
  HWND hwnd = window_detail::OwnedWindow(to);
  return hwnd && PostMessageW(hwnd, msg, wParam, lParam);
}

std::intptr_t SendMessage(WindowHandle to, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (window_detail::IsMessageWindow(to)) return window_detail::SendLocal(to, msg, wParam, lParam);
  HWND hwnd = window_detail::OwnedWindow(to);
  if (!hwnd) return 0;
  if (msg == WM_COPYDATA) {
    // The system copies the data into the receiver for the call.
    const auto* cds = reinterpret_cast<const CopyDataStruct*>(lParam);
    if (cds && (cds->cbData > kMaxCopyData || (cds->cbData > 0 && !cds->lpData))) return 0;
  }
  return SendMessageW(hwnd, msg, wParam, lParam);
}

std::vector<WindowHandle> FindWindowsByClass(const std::string& className) {
  std::vector<WindowHandle> found;
  const std::wstring name = window_detail::SystemClassName(className);
  if (name.empty()) return found;
  HWND after = nullptr;
  while (HWND hwnd = FindWindowExW(nullptr, after, name.c_str(), nullptr)) {
    after = hwnd;
    // One of our faces answers its owner; any other window (the suite's own)
    // answers itself.
    HWND owner = window_detail::FaceOwner(hwnd);
    if (WindowHandle handle = WindowHandleOf(owner ? owner : hwnd)) found.push_back(handle);
  }
  return found;
}

bool IsWindow(WindowHandle handle) {
  return window_detail::IsMessageWindow(handle) || window_detail::OwnedWindow(handle) != nullptr;
}

}  // namespace platform

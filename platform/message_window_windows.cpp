// Message windows on Windows: each MessageWindow owns a hidden top-level
// window of one registered class, so the system queues, routes and marshals
// its messages, in this process and from others. Publishing a class name adds
// a hidden "face" window of that class that hands what it receives to its
// owner; the face is an owned window of it from its creation, so finders
// answer the owner's handle.
#include "platform/message_window.h"
#include "platform/message_window_core.h"
#include "platform/message_window_windows.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

struct ModalLoop {
  bool ended = false;
  int code = 0;
};

}  // namespace

struct WindowCore : WindowCoreBase {
  HWND hwnd = nullptr;
  std::map<std::string, HWND> faces;      // published class -> face; window thread only
  std::vector<ModalLoop*> modalLoops;     // window thread only

  void Wake() override { PostMessageW(hwnd, CallMessage(), 0, 0); }
  bool StartTimer(std::uintptr_t id, std::uint32_t ms) override {
    if (destroyed) return false;
    return ::SetTimer(hwnd, id, std::max(ms, kMinTimerMs), nullptr) != 0;
  }
  void StopTimer(std::uintptr_t id) override {
    if (!destroyed) ::KillTimer(hwnd, id);
  }
  bool EndInnermostLoop(int code) override {
    if (modalLoops.empty()) return false;
    modalLoops.back()->ended = true;
    modalLoops.back()->code = code;
    return true;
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
  if (!Unlist(&dropped)) return;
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
  DropTasks(dropped);
}

namespace {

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
  WindowCore* core = window_detail::Core(core_.get());
  core->owner = this;
  if (window_detail::RegisterClassOnce(window_detail::kWindowClass, &window_detail::WindowClassProc)) {
    core->hwnd = CreateWindowExW(0, window_detail::kWindowClass, L"",
                                 WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                 window_detail::ThisModule(), nullptr);
  }
  if (!core->hwnd) {
    // The system refused (out of window handles): a window that was destroyed.
    core->destroyed = true;
    return;
  }
  core->handle = WindowHandleOf(core->hwnd);
  {
    std::lock_guard<std::mutex> g(Windows().lock);
    Windows().windows[core->handle] = core;
  }
  SetWindowLongPtrW(core->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(core));
}

MessageWindow::~MessageWindow() {
  if (core_->destroyed) return;
  WindowCore* core = window_detail::Core(core_.get());
  // The derived object is gone: the last messages go to the default procedure.
  SetWindowLongPtrW(core->hwnd, GWLP_USERDATA, 0);
  core->Release();
  DestroyWindow(core->hwnd);
}

bool MessageWindow::Publish(const std::string& className) {
  WindowCore* core = window_detail::Core(core_.get());
  if (core->OnOwnThread()) return core->Publish(className);
  return window_detail::RunAndWait(
             core->handle, [core, className]() -> std::intptr_t { return core->Publish(className); }, 0) != 0;
}

int MessageWindow::RunModal() {
  if (std::optional<int> code = core_->ModalAnswerNow()) return *code;
  WindowCore* core = window_detail::Core(core_.get());
  window_detail::ModalLoop loop;
  core->modalLoops.push_back(&loop);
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
  core->modalLoops.pop_back();
  return loop.code;
}

void MessageWindow::Destroy() {
  if (core_->destroyed) return;
  WindowCore* core = window_detail::Core(core_.get());
  // WM_DESTROY and WM_NCDESTROY go through the window's procedure; the last
  // one releases the window.
  DestroyWindow(core->hwnd);
  core->Release();
}

std::intptr_t MessageWindow::WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (msg == WM_CLOSE) {
    Destroy();
    return 0;
  }
  if (core_->destroyed) return 0;
  return DefWindowProcW(window_detail::Core(core_.get())->hwnd, msg, wParam, lParam);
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

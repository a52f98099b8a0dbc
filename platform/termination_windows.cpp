// Termination requests on Windows: the console's control events (Ctrl+C,
// Ctrl+Break, closing the console, logoff, shutdown) and WM_CLOSE or
// WM_ENDSESSION sent to a hidden window of the process. Both become a call of
// the callback on the window's thread, which is of its own.
#include "platform/termination.h"
#include "platform/message_window_windows.h"
#include "platform/never_destroyed.h"
#include "platform/termination_watch.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// What a polite request is sent to: every process that asked to hear of
// termination requests has one window of this class.
constexpr wchar_t kRequestWindowClass[] = L"LumitrackTerminationRequest";
// After a console close, logoff or shutdown event the system ends the process
// as soon as the handler returns (or after about five seconds): the handler
// leaves the program this long to end through its own exit path.
constexpr DWORD kExitGraceMs = 4500;

class Watcher {
 public:
  static Watcher& Get() { return NeverDestroyed<Watcher>(); }

  bool Install();

  // A request: run the callback on the watcher's thread. `wait` until it ran.
  void Request(bool wait) {
    HWND window = window_.load();
    if (!window) return;
    if (wait) {
      SendMessageW(window, WM_CLOSE, 0, 0);
    } else {
      PostMessageW(window, WM_CLOSE, 0, 0);
    }
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
  void Run();
  void RunCallback(HWND window);

  std::atomic<HWND> window_{nullptr};
  bool running_ = false;  // the watcher's thread only
  // Never joined: the thread serves requests until the process ends.
  std::thread thread_;
};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Watcher::Get().Request(false);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Watcher::Get().Request(true);
      Sleep(kExitGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

void Watcher::RunCallback(HWND window) {
  // Peeking handles requests sent meanwhile: they are answered by this run.
  if (running_) return;
  running_ = true;
  termination_detail::RunCallback();
  // Requests that piled up during the callback are answered by it already.
  MSG m;
  while (PeekMessageW(&m, window, WM_CLOSE, WM_CLOSE, PM_REMOVE)) {
  }
  running_ = false;
}

LRESULT CALLBACK Watcher::WindowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_CLOSE:
      Get().RunCallback(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session ends when this returns: the callback has run by then.
      if (w) Get().RunCallback(hwnd);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

void Watcher::Run() {
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

bool Watcher::Install() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Watcher::WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kRequestWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  std::mutex lock;
  std::condition_variable created;
  bool ready = false;
  thread_ = std::thread([&] {
    // A hidden top-level window (not message-only): WM_ENDSESSION and
    // requests from other processes reach only those.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kRequestWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    window_ = window;
    {
      std::lock_guard<std::mutex> g(lock);
      ready = true;
      created.notify_all();
    }
    if (window) Run();
  });
  {
    std::unique_lock<std::mutex> g(lock);
    created.wait(g, [&] { return ready; });
  }
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
  return window_.load() != nullptr;
}

// The request windows of a process, else all its top-level windows.
std::vector<HWND> WindowsToAsk(DWORD pid) {
  std::vector<HWND> requestWindows, topLevel;
  for (HWND hwnd : TopLevelWindowsOf(pid)) {
    wchar_t name[64];
    const int n = GetClassNameW(hwnd, name, 64);
    const bool asks = n > 0 && std::wstring_view(name, static_cast<size_t>(n)) == kRequestWindowClass;
    (asks ? requestWindows : topLevel).push_back(hwnd);
  }
  return requestWindows.empty() ? topLevel : requestWindows;
}

}  // namespace

bool termination_detail::InstallWatch() { return Watcher::Get().Install(); }

bool RequestTermination(int pid) {
  if (pid <= 0) return false;
  // A program that listens for requests hears exactly one; any other GUI
  // program is asked as the system asks it, by closing its windows.
  bool asked = false;
  for (HWND window : WindowsToAsk(static_cast<DWORD>(pid))) asked |= PostMessageW(window, WM_CLOSE, 0, 0) != 0;
  return asked;
}

}  // namespace platform

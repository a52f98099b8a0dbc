// The application object on Windows: the main thread's message loop.
#include "platform/application.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

// The thread that runs the main loop; 0 while no application exists.
std::atomic<DWORD> g_mainThread{0};

}  // namespace

struct Application::Impl {};

Application::Application(int&, char**) {
  // Gives this thread its message queue now, so Quit works before Exec.
  MSG m;
  PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  g_mainThread = GetCurrentThreadId();
}

Application::~Application() { g_mainThread = 0; }

int Application::Exec() {
  MSG m;
  BOOL got;
  while ((got = GetMessageW(&m, nullptr, 0, 0)) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return got == 0 ? static_cast<int>(m.wParam) : -1;
}

void Application::Quit(int code) {
  const DWORD thread = g_mainThread;
  // WM_QUIT ends the main loop, and every modal loop inside it on the way out.
  if (thread != 0) PostThreadMessageW(thread, WM_QUIT, static_cast<WPARAM>(code), 0);
}

bool Application::Exists() { return g_mainThread != 0; }

}  // namespace platform

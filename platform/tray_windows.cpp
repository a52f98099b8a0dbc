#include "platform/tray.h"
// Before <windows.h>: the layer's names, not the system's macros.
#include "platform/message_window_windows.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/tray_records.h"

namespace platform {
namespace {

thread_local int lastError = 0;

struct IconDeleter {
  void operator()(HICON icon) const {
    if (icon) ::DestroyIcon(icon);
  }
};
using OwnedIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

OwnedIcon ToHicon(const IconHandle& image) {
  if (!image || image->width <= 0 || image->height <= 0 ||
      image->argb.size() != static_cast<std::size_t>(image->width) * image->height)
    return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = image->width;
  info.bmiHeader.biHeight = -image->height;  // top row first, as the image has them
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP color = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HBITMAP mask = ::CreateBitmap(image->width, image->height, 1, 1, nullptr);
  OwnedIcon icon;
  if (color && mask) {
    // 0xAARRGGBB in memory is the bitmap's own blue, green, red, alpha order.
    std::memcpy(bits, image->argb.data(), image->argb.size() * sizeof(std::uint32_t));
    ICONINFO parts{TRUE, 0, 0, mask, color};
    icon.reset(::CreateIconIndirect(&parts));
  }
  if (color) ::DeleteObject(color);
  if (mask) ::DeleteObject(mask);
  return icon;
}

bool HostRuns() { return ::FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

NOTIFYICONDATAW Base(WindowHandle window, std::uint32_t id) {
  NOTIFYICONDATAW n{};
  n.cbSize = sizeof n;
  n.hWnd = NativeWindow(window);
  n.uID = id;
  return n;
}

// An icon the shell was given; the shell keeps its own copy of the image.
struct ShellIcon : tray_detail::ShownIcon {
  ShellIcon(WindowHandle w, std::uint32_t i) : window(w), id(i) {}
  ~ShellIcon() override {
    if (!added) return;
    NOTIFYICONDATAW n = Base(window, id);
    ::Shell_NotifyIconW(NIM_DELETE, &n);
  }
  WindowHandle window;
  std::uint32_t id;
  OwnedIcon image;
  bool added = false;
};

// The process's icons, under a lock: any thread may call.
class Tray : public tray_detail::TrayHost {
 public:
  static Tray& Instance() {
    // Never destroyed: the shell is not called while the process exits.
    static Tray* tray = new Tray;
    return *tray;
  }

  int Apply(std::uint32_t message, const NotifyIconData& d) {
    std::lock_guard lock(mutex_);
    return table_.Apply(message, d);
  }

  std::vector<TrayIconState> States() {
    std::lock_guard lock(mutex_);
    table_.DropDeadWindows();
    return table_.States();
  }

  void ForgetAll() {
    std::lock_guard lock(mutex_);
    table_.Clear();
  }

  bool WindowLives(WindowHandle window) override {
    HWND hwnd = NativeWindow(window);
    DWORD process = 0;
    return hwnd && ::IsWindow(hwnd) && ::GetWindowThreadProcessId(hwnd, &process) &&
           process == ::GetCurrentProcessId();
  }
  bool Available() override { return HostRuns(); }

  std::unique_ptr<tray_detail::ShownIcon> Show(tray_detail::TrayEntry& e, const NotifyIconData& d) override {
    auto shown = std::make_unique<ShellIcon>(e.state.window, e.state.id);
    shown->added = Tell(NIM_ADD, *shown, e, d.uFlags | NIF_MESSAGE | NIF_ICON | NIF_TIP, d);
    if (!shown->added) return nullptr;
    return shown;
  }

  void Update(tray_detail::TrayEntry& e, const NotifyIconData& d) override {
    Tell(NIM_MODIFY, static_cast<ShellIcon&>(*e.shown), e, d.uFlags, d);
  }

  bool StillShown(const tray_detail::TrayEntry& e) override {
    NOTIFYICONDATAW n = Base(e.state.window, e.state.id);
    return ::Shell_NotifyIconW(NIM_MODIFY, &n);
  }

 private:
  // Gives the shell what the flags name of the entry; the balloon's timeout
  // and icon come from the caller's record.
  static bool Tell(DWORD command, ShellIcon& shown, const tray_detail::TrayEntry& e, std::uint32_t flags,
                   const NotifyIconData& d) {
    NOTIFYICONDATAW n = Base(e.state.window, e.state.id);
    const TrayIconState& s = e.state;
    if (s.callbackMessage != 0) n.uFlags |= flags & NIF_MESSAGE;
    n.uCallbackMessage = s.callbackMessage;
    if (flags & NIF_ICON) {
      shown.image = ToHicon(e.icon);
      n.uFlags |= NIF_ICON;
      n.hIcon = shown.image.get();
    }
    if (flags & NIF_TIP) {
      n.uFlags |= NIF_TIP;
      CopyToField(n.szTip, s.tip);
    }
    if (flags & NIF_INFO) {
      n.uFlags |= NIF_INFO;
      CopyToField(n.szInfo, s.balloonText);
      CopyToField(n.szInfoTitle, s.balloonTitle);
      n.uTimeout = d.uTimeout;
      n.dwInfoFlags = s.balloonIcon;
    }
    return ::Shell_NotifyIconW(command, &n);
  }

  std::mutex mutex_;
  tray_detail::TrayIconTable table_{*this};
};

}  // namespace

bool ShellNotifyIcon(std::uint32_t message, const NotifyIconData& data) {
  lastError = Tray::Instance().Apply(message, data);
  return lastError == 0;
}

int LastNotifyIconError() { return lastError; }

bool TrayHostAvailable() { return HostRuns(); }

std::vector<TrayIconState> CurrentTrayIcons() { return Tray::Instance().States(); }

void RestartTrayHostForTesting() {
  Tray::Instance().ForgetAll();
  // The system's number for the name, the one the shell itself broadcasts.
  PostToAllWindows(::RegisterWindowMessageA(kTaskbarCreatedMessage), 0, 0);
}

}  // namespace platform

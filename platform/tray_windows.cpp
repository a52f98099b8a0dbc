#include "platform/tray.h"
// Before <windows.h>: the layer's names, not the system's macros.
#include "platform/message_window_native.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <map>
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

bool LocalWindowLives(WindowHandle window) {
  HWND hwnd = NativeWindow(window);
  DWORD process = 0;
  return hwnd && ::IsWindow(hwnd) && ::GetWindowThreadProcessId(hwnd, &process) &&
         process == ::GetCurrentProcessId();
}

bool HostRuns() { return ::FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

struct Entry {
  TrayIconState state;
  IconHandle icon;
  OwnedIcon shownIcon;  // what the shell was given
};

// The process's icons; the shell keeps its own copy of those it shows.
class Tray {
 public:
  static Tray& Instance() {
    static Tray tray;
    return tray;
  }

  int Apply(std::uint32_t message, const NotifyIconData& d) {
    std::lock_guard lock(mutex_);
    const auto key = std::make_pair(d.hWnd, d.uID);
    auto it = entries_.find(key);
    // An icon the shell lost (it was restarted) is added anew, as after
    // "TaskbarCreated".
    if (message == NIM_ADD && it != entries_.end() && it->second.state.inTrayHost && !ShellKnows(it->second)) {
      entries_.erase(it);
      it = entries_.end();
    }
    if (int error = tray_detail::CheckCommand(message, d, LocalWindowLives(d.hWnd), it != entries_.end()))
      return error;
    switch (message) {
      case NIM_ADD: {
        Entry& e = entries_[key];
        e.state.window = d.hWnd;
        e.state.id = d.uID;
        tray_detail::UpdateState(d, &e.state, &e.icon);
        if (HostRuns()) e.state.inTrayHost = Tell(NIM_ADD, e, d.uFlags | NIF_MESSAGE | NIF_ICON | NIF_TIP, d);
        return 0;
      }
      case NIM_MODIFY:
        tray_detail::UpdateState(d, &it->second.state, &it->second.icon);
        if (it->second.state.inTrayHost) Tell(NIM_MODIFY, it->second, d.uFlags, d);
        return 0;
      default:  // NIM_DELETE
        Forget(it);
        return 0;
    }
  }

  std::vector<TrayIconState> States() {
    std::lock_guard lock(mutex_);
    // As the shell does, icons of windows that are gone are dropped.
    for (auto it = entries_.begin(); it != entries_.end();)
      it = LocalWindowLives(it->first.first) ? std::next(it) : Forget(it);
    std::vector<TrayIconState> out;
    for (const auto& [key, e] : entries_) out.push_back(e.state);
    return out;
  }

  void ForgetAll() {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) it = Forget(it);
  }

 private:
  using Entries = std::map<std::pair<WindowHandle, std::uint32_t>, Entry>;

  Entries::iterator Forget(Entries::iterator it) {
    if (it->second.state.inTrayHost) {
      NOTIFYICONDATAW n = Base(it->second);
      ::Shell_NotifyIconW(NIM_DELETE, &n);
    }
    return entries_.erase(it);
  }

  static NOTIFYICONDATAW Base(const Entry& e) {
    NOTIFYICONDATAW n{};
    n.cbSize = sizeof n;
    n.hWnd = NativeWindow(e.state.window);
    n.uID = e.state.id;
    return n;
  }

  bool ShellKnows(const Entry& e) {
    NOTIFYICONDATAW n = Base(e);
    return ::Shell_NotifyIconW(NIM_MODIFY, &n);
  }

  // Gives the shell what the flags name of the entry; the balloon's timeout
  // and icon come from the caller's record.
  bool Tell(DWORD command, Entry& e, std::uint32_t flags, const NotifyIconData& d) {
    NOTIFYICONDATAW n = Base(e);
    const TrayIconState& s = e.state;
    if (e.state.callbackMessage != 0) n.uFlags |= flags & NIF_MESSAGE;
    n.uCallbackMessage = s.callbackMessage;
    if (flags & NIF_ICON) {
      e.shownIcon = ToHicon(e.icon);
      n.uFlags |= NIF_ICON;
      n.hIcon = e.shownIcon.get();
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
  Entries entries_;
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

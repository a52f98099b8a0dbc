#pragma once
// The notification area, shaped after Shell_NotifyIconW: a window adds,
// changes and deletes icons with a tool tip and a balloon, and mouse events on
// an icon come back to that window as its callback message (wParam = icon id,
// lParam = the mouse message). Where a tray host runs, the icons are the
// desktop's system tray icons; without one they are only recorded, so tests
// read what a user would have seen.
//
// When the tray host goes away its icons go with it; when a host (again)
// appears, every window of the process receives the "TaskbarCreated" message
// and adds its icons anew, as after an Explorer restart.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_window.h"

namespace platform {

// An icon image: rows of 0xAARRGGBB pixels, top row first.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};
using IconHandle = std::shared_ptr<const IconImage>;

inline constexpr std::uint32_t NIM_ADD = 0;
inline constexpr std::uint32_t NIM_MODIFY = 1;
inline constexpr std::uint32_t NIM_DELETE = 2;

inline constexpr std::uint32_t NIF_MESSAGE = 0x01;
inline constexpr std::uint32_t NIF_ICON = 0x02;
inline constexpr std::uint32_t NIF_TIP = 0x04;
inline constexpr std::uint32_t NIF_INFO = 0x10;

// Balloon icons: none, information, warning, error, the tray icon itself.
inline constexpr std::uint32_t NIIF_NONE = 0;
inline constexpr std::uint32_t NIIF_INFO = 1;
inline constexpr std::uint32_t NIIF_WARNING = 2;
inline constexpr std::uint32_t NIIF_ERROR = 3;
inline constexpr std::uint32_t NIIF_USER = 4;

// The callback event for a click on the balloon.
inline constexpr std::uint32_t NIN_BALLOONUSERCLICK = WM_USER + 5;

// The record's size in its wide form with balloon fields; Windows checks it.
inline constexpr std::uint32_t kNotifyIconDataSize = 936;

// The registered message every window gets when a tray host appears.
inline constexpr char kTaskbarCreatedMessage[] = "TaskbarCreated";

// What a failed ShellNotifyIcon leaves for LastNotifyIconError.
inline constexpr int kErrorIconExists = 183;     // ERROR_ALREADY_EXISTS
inline constexpr int kErrorNoSuchIcon = 1168;    // ERROR_NOT_FOUND
inline constexpr int kErrorInvalidWindow = 1400; // ERROR_INVALID_WINDOW_HANDLE
inline constexpr int kErrorBadRecord = 87;       // ERROR_INVALID_PARAMETER

struct NotifyIconData {
  std::uint32_t cbSize = 0;
  WindowHandle hWnd = 0;
  std::uint32_t uID = 0;
  std::uint32_t uFlags = 0;
  std::uint32_t uCallbackMessage = 0;
  IconHandle hIcon;
  wchar_t szTip[128] = {};
  std::uint32_t dwState = 0;
  std::uint32_t dwStateMask = 0;
  wchar_t szInfo[256] = {};
  std::uint32_t uTimeout = 0;
  wchar_t szInfoTitle[64] = {};
  std::uint32_t dwInfoFlags = 0;
};

// Copies text into a character field, cut to what fits before the
// terminating zero (lstrcpynW).
template <std::size_t N>
void CopyToField(wchar_t (&field)[N], std::wstring_view text) {
  std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(field, n);
  field[n] = L'\0';
}

// Shell_NotifyIconW. Add fails for an icon (window, id) that exists, modify
// and delete for one that does not, every command for a window that does not
// live in this process. Any thread.
bool ShellNotifyIcon(std::uint32_t message, const NotifyIconData& data);

// The calling thread's error of its last failed ShellNotifyIcon (0 if none).
int LastNotifyIconError();

// True while a tray host shows the icons (a desktop's system tray).
bool TrayHostAvailable();

// What the notification area holds now: what a user sees of each icon.
struct TrayIconState {
  WindowHandle window = 0;
  std::uint32_t id = 0;
  std::uint32_t callbackMessage = 0;  // 0 when the window asked for no events
  bool hasIcon = false;
  std::wstring tip;
  bool balloonShown = false;
  std::wstring balloonTitle;
  std::wstring balloonText;
  std::uint32_t balloonIcon = NIIF_NONE;
  bool inTrayHost = false;  // shown by a tray host, not only recorded
};
std::vector<TrayIconState> CurrentTrayIcons();

// For tests without a tray host: the host goes away and comes back, so every
// icon is gone and the windows receive "TaskbarCreated". Any thread; the
// message is posted.
void RestartTrayHostForTesting();

}  // namespace platform

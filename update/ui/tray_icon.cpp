/*
 * Owns one notification-area icon record and keeps it in step with the shell. Public calls made
 * off the notification window's thread are posted to that thread and run there only if the object
 * still lives, which a weak pointer to alive_ tells. On the window thread they edit record_ and
 * call ShellNotifyIcon. A window hook feeds the callback message to OnTrayNotification, which
 * shows the menu, and the taskbar-created broadcast to OnTaskBarCreate, which adds the icon again.
 * shown_ tracks whether the shell holds the icon.
 */
#include "update/ui/tray_icon.h"

#include <optional>
#include <utility>

#include "base/codepage.h"
#include "platform/popup_menu.h"
#include "update/base/language_pack.h"
#include "update/base/update_log.h"
#include "update/ui/tray_resources.h"

namespace update {
namespace {

// Icons in the notification area are drawn at this size.
constexpr int kTrayIconPixels = 16;
// The narrow buffer a balloon text is formatted into.
constexpr std::size_t kBalloonTextBytes = 300;

std::uint32_t TaskbarCreatedMessage() {
  // Registered once, by name; every later call returns the same id.
  static const std::uint32_t message = platform::RegisterWindowMessage(platform::kTaskbarCreatedMessage);
  return message;
}

// Texts are in the system code page, so they are widened with it.
std::wstring Widen(std::string_view acp) { return codepage::AcpToWide(acp); }

}  // namespace

class CTrayIcon::Hook : public CSubclassWnd {
 public:
  explicit Hook(CTrayIcon* owner) : owner_(owner) {}

 protected:
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override {
    const platform::NotifyIconData& r = owner_->record_;
    // A zero callback message never counts, and only the record's own window is answered.
    if (msg == r.uCallbackMessage && msg != 0 && hookedWindow() == r.hWnd) {
      owner_->OnTrayNotification(wParam, lParam);
    } else if (msg == TaskbarCreatedMessage()) {
      owner_->OnTaskBarCreate();
    }
    // Every message still reaches the window after the tray handling.
    return CSubclassWnd::WindowProc(msg, wParam, lParam);
  }

 private:
  CTrayIcon* owner_;
};

CTrayIcon::CTrayIcon(std::uint32_t id)
    : hook_(std::make_unique<Hook>(this)), alive_(std::make_shared<CTrayIcon*>(this)) {
  // Called here only to register the message once, before any hooked message is compared with it.
  TaskbarCreatedMessage();
  record_.cbSize = platform::kNotifyIconDataSize;
  record_.uID = id;
  // The tip starts as the string resource with the icon's id.
  platform::CopyToField(record_.szTip, LoadStringResource(id));
}

CTrayIcon::~CTrayIcon() {
  // Reset first, so work another thread queued finds its weak pointer expired and does nothing.
  alive_.reset();
  if (shown_) platform::ShellNotifyIcon(platform::NIM_DELETE, record_);
}

void CTrayIcon::SetNotificationWnd(platform::WindowHandle window, std::uint32_t message) {
  record_.hWnd = window;
  record_.uCallbackMessage = message;
  // A message window has no parent window, so the notification window is
  // its own top-level window and one hook sees everything.
  hook_->HookWindow(window);
}

template <typename Work>
bool CTrayIcon::QueuedToWindowThread(Work work, bool* queued) {
  // False means "do it here": there is no window yet, or this is already its thread. True means
  // the work was posted, and *queued says whether posting worked. The public callers return that,
  // not the outcome of the work.
  if (record_.hWnd == 0 || platform::IsWindowThread(record_.hWnd)) return false;
  // The posted lambda holds only a weak pointer, so it cannot keep the icon alive.
  std::weak_ptr<CTrayIcon*> alive = alive_;
  *queued = platform::RunOnWindowThread(record_.hWnd, [alive, work] {
    if (auto self = alive.lock()) work(**self);
  });
  return true;
}

bool CTrayIcon::SetIcon(std::uint32_t resourceId) {
  bool queued = false;
  if (QueuedToWindowThread([resourceId](CTrayIcon& t) { t.SetIcon(resourceId); }, &queued))
    return queued;
  platform::IconHandle icon;
  if (resourceId != 0) {
    // A non-zero id also makes its string the new tip.
    platform::CopyToField(record_.szTip, LoadStringResource(resourceId));
    icon = LoadIconResource(resourceId, kTrayIconPixels);
  }
  return SetIcon(icon);
}

bool CTrayIcon::SetIcon(platform::IconHandle icon, const char* tip) {
  bool queued = false;
  std::optional<std::string> tipCopy;
  // Copied because the caller's pointer may be gone by the time queued work runs.
  if (tip) tipCopy = tip;
  if (QueuedToWindowThread(
          [icon, tipCopy](CTrayIcon& t) { t.SetIcon(icon, tipCopy ? tipCopy->c_str() : nullptr); },
          &queued))
    return queued;
  std::uint32_t command;
  // Flags are rebuilt on every call, so bits left by a balloon do not carry over.
  record_.uFlags = 0;
  if (icon) {
    command = shown_ ? platform::NIM_MODIFY : platform::NIM_ADD;
    record_.hIcon = icon;
    record_.uFlags |= platform::NIF_ICON;
  } else {
    // Removing an icon the shell does not hold succeeds without sending anything.
    if (!shown_) return true;
    command = platform::NIM_DELETE;
  }
  if (tip) platform::CopyToField(record_.szTip, Widen(tip));
  // The stored tip is sent even when this call gave none.
  if (record_.szTip[0] != L'\0') record_.uFlags |= platform::NIF_TIP;
  if (record_.uCallbackMessage != 0 && record_.hWnd != 0) record_.uFlags |= platform::NIF_MESSAGE;
  const bool ok = platform::ShellNotifyIcon(command, record_);
  // A failed NIM_MODIFY also leaves shown_ false and no icon, so the next SetIcon sends NIM_ADD.
  if (command == platform::NIM_DELETE || !ok) record_.hIcon = nullptr;
  shown_ = ok && command != platform::NIM_DELETE;
  return ok;
}

bool CTrayIcon::ShowBalloon(const std::string& text, const std::string& title,
                            std::uint32_t timeout, std::uint32_t infoFlags) {
  bool queued = false;
  if (QueuedToWindowThread(
          [=](CTrayIcon& t) { t.ShowBalloon(text, title, timeout, infoFlags); }, &queued))
    return queued;
  record_.cbSize = platform::kNotifyIconDataSize;
  // Only NIF_INFO is set, so the icon, tip and callback stay as the shell has them.
  record_.uFlags = platform::NIF_INFO;
  record_.dwInfoFlags = infoFlags;
  record_.uTimeout = timeout;
  // Cut where the buffer ends, but never inside a character.
  const std::string formatted =
      text.substr(0, codepage::WholeCharPrefix(text, kBalloonTextBytes - 1));
  platform::CopyToField(record_.szInfo, Widen(formatted));
  platform::CopyToField(record_.szInfoTitle, Widen(title));
  if (!platform::ShellNotifyIcon(platform::NIM_MODIFY, record_)) {
    Log("气泡提示出错，可能由于编码引起：错误代码：",
        std::to_string(platform::LastNotifyIconError()));
  }
  // Always true; a shell failure is only logged with its error code.
  return true;
}

bool CTrayIcon::RemoveIcon() {
  bool queued = false;
  if (QueuedToWindowThread([](CTrayIcon& t) { t.RemoveIcon(); }, &queued)) return queued;
  record_.uFlags = 0;
  const bool ok = platform::ShellNotifyIcon(platform::NIM_DELETE, record_);
  // Cleared even on failure, so a new taskbar does not bring the icon back. hIcon is kept.
  shown_ = false;
  return ok;
}

int CTrayIcon::OnTrayNotification(std::uintptr_t id, std::intptr_t event) {
  // wParam carries the icon id, so events for other icons are ignored.
  if (id != record_.uID) return 0;
  if (event != platform::WM_RBUTTONUP && event != platform::WM_LBUTTONDBLCLK) return 0;
  // The menu is loaded fresh for each event and renamed from the language pack, so its texts
  // follow the current language.
  std::optional<platform::Menu> menu = LoadMenuResource(record_.uID);
  if (!menu || menu->popups.empty()) return 0;
  const LanguagePack& texts = LanguagePack::Instance();
  platform::PopupMenu& popup = menu->popups[0];
  for (platform::PopupMenu& p : menu->popups) {
    p.RenameCommand(ID_TRAY_SHOW_MAIN, Widen(texts.Get(Update1020)));
    p.RenameCommand(ID_TRAY_EXIT, Widen(texts.Get(Update1019)));
  }
  // When started from the launcher and the first popup has exactly three items, index 0 is deleted
  // twice, because the second item moves into first place.
  if (fromLauncher_ && popup.items.size() == 3) {
    popup.DeleteAt(0);
    popup.DeleteAt(0);
  }
  // A left double-click returns 1 without showing a menu.
  if (event == platform::WM_RBUTTONUP) {
    popup.SetDefaultItem(0);
    platform::TrackPopupMenu(popup, record_.hWnd);
    // Lets the menu close properly once the user clicked elsewhere.
    platform::PostMessage(record_.hWnd, platform::WM_NULL, 0, 0);
  }
  return 1;
}

void CTrayIcon::OnTaskBarCreate() {
  // An icon the program took away stays away.
  if (!shown_) return;
  // Clearing hIcon and shown_ makes SetIcon send NIM_ADD with the same icon, as the tray-host test
  // sees after trayer restarts.
  platform::IconHandle icon = std::exchange(record_.hIcon, nullptr);
  shown_ = false;
  SetIcon(icon);
}

}  // namespace update

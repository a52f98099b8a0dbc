#pragma once
// The updater's notification-area icon: image, tool tip, balloons, the context
// menu, and showing itself again when the tray host comes back. It sees its
// window's messages through a hook, so the window needs no code for it.
//
// Create and destroy it on the notification window's thread, and use it
// there. Called from another thread, SetIcon, ShowBalloon and RemoveIcon are
// queued to that thread and answer whether they could be queued.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/tray.h"
#include "update/ui/subclass_wnd.h"

namespace update {

// The message the updater's tray icon reports mouse events with
// (wParam = icon id, lParam = the mouse message).
inline constexpr std::uint32_t UM_TRAY_NOTIFY = platform::WM_USER + 325;

// The icon in the notification area, seen through a hook on its window.
class CTrayIcon {
 public:
  // The tool tip comes from the string resource `id`.
  explicit CTrayIcon(std::uint32_t id);
  // Takes the icon out of the notification area.
  virtual ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Mouse events arrive at `window` as `message`; the icon hooks the window.
  void SetNotificationWnd(platform::WindowHandle window, std::uint32_t message);

  // The image and tool tip of resource `id`; 0 takes the icon away.
  bool SetIcon(std::uint32_t resourceId);
  // Shows `icon` (adds it, or changes the one shown) with `tip` (system code
  // page) when one is given; a null icon takes the icon away. False when the
  // notification area refused, and the icon is then forgotten.
  bool SetIcon(platform::IconHandle icon, const char* tip = nullptr);
  // A balloon over the icon (texts in the system code page); an empty text and
  // title take the showing balloon away. A refusal is logged; always true.
  bool ShowBalloon(const std::string& text, const std::string& title, std::uint32_t timeout,
                   std::uint32_t infoFlags);
  // Takes the icon away but keeps it, so SetIcon with it shows it again.
  bool RemoveIcon();

  // Started by the suite's launcher: the menu keeps only its last item.
  void SetStartedFromLauncher(bool fromLauncher) { fromLauncher_ = fromLauncher; }

  // The default handling of a mouse event: the context menu on a right-button
  // release, a double click consumed. 1 when handled.
  virtual int OnTrayNotification(std::uintptr_t id, std::intptr_t event);
  // The tray host came (back): the icon is added anew.
  virtual void OnTaskBarCreate();

  const platform::NotifyIconData& record() const { return record_; }
  std::uint32_t id() const { return record_.uID; }
  bool shown() const { return shown_; }

 private:
  class Hook;
  // True when the call must go to the window's thread and was queued there.
  template <typename Work>
  bool QueuedToWindowThread(Work work, bool* queued);

  platform::NotifyIconData record_;
  bool shown_ = false;
  bool fromLauncher_ = false;
  std::unique_ptr<Hook> hook_;
  // Queued calls find out through it whether the icon still lives.
  std::shared_ptr<CTrayIcon*> alive_;
};

}  // namespace update

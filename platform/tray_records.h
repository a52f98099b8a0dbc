#pragma once
// For the notification area's back ends: the process's icons and the rules
// every back end keeps about them (which command fails with which error,
// what a record keeps), whatever shows them.
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/tray.h"

namespace platform::tray_detail {

// What a tray host shows of one icon; dropping it takes the icon away.
struct ShownIcon {
  virtual ~ShownIcon() = default;
};

struct TrayEntry {
  TrayIconState state;
  IconHandle icon;
  std::unique_ptr<ShownIcon> shown;  // null while only recorded
};

// The system's part: the tray host and the windows' lives.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual bool WindowLives(WindowHandle window) = 0;
  virtual bool Available() = 0;
  // Shows a new icon as its entry says; null when the host refused it.
  virtual std::unique_ptr<ShownIcon> Show(TrayEntry& entry, const NotifyIconData& data) = 0;
  // Gives a shown icon what the flags of `data` name; the entry holds the new state.
  virtual void Update(TrayEntry& entry, const NotifyIconData& data) = 0;
  // False when the host lost a shown icon (it was restarted).
  virtual bool StillShown(const TrayEntry&) { return true; }
};

// The process's icons by window and id. Not locked: the back end keeps it on
// one thread or under its own lock.
class TrayIconTable {
 public:
  explicit TrayIconTable(TrayHost& host) : host_(host) {}

  // Shell_NotifyIconW's command: 0, or the error LastNotifyIconError reports.
  int Apply(std::uint32_t message, const NotifyIconData& data);
  std::vector<TrayIconState> States() const;
  TrayEntry* Find(WindowHandle window, std::uint32_t id);
  // As the shell does, icons of windows that are gone are dropped.
  void DropDeadWindows();
  void Clear() { entries_.clear(); }

 private:
  TrayHost& host_;
  std::map<std::pair<WindowHandle, std::uint32_t>, TrayEntry> entries_;
};

}  // namespace platform::tray_detail

// The main dialog keeps the user informed while the flow works: status
// balloons on the tray icon, the tray's mouse events and menu, its timers,
// and the progress reports turned into the panel's percentage.
#include "update/app/status_notifications.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/tray.h"
#include "update/app/main_dialog.h"
#include "update/app/update_app.h"
#include "update/base/language_pack.h"
#include "update/base/update_commands.h"
#include "update/base/update_log.h"
#include "update/download/p2p_progress.h"
#include "update/download/progress_report.h"
#include "update/install/incremental_update.h"
#include "update/ui/tray_icon.h"
#include "update/ui/tray_resources.h"
#include "update/ui/update_panel.h"

namespace update {
namespace {

// Balloons are hidden 5 s after they show. A hover is re-armed only after 4 s, so hovering shows
// the status at most once in that span.
constexpr std::uint32_t kBalloonMs = 5000;
constexpr std::uint32_t kHoverRearmMs = 4000;
// The right-press timer (50 ms) fires before the show-panel timer (200 ms). A right press just
// after a double-click therefore kills the pending panel show before it can fire.
constexpr std::uint32_t kRightClickMs = 50;
constexpr std::uint32_t kShowPanelMs = 200;
constexpr std::uint32_t kBalloonIconInfo = 4;
// Above this, both counts are reduced before the multiplication.
constexpr std::int64_t kP2PReduceAbove = 10240;
// The two waits in ShowUpToDatePair, both spent on the dialog's thread: 2 s for the "checking"
// balloon, then 5 s for "up to date".
constexpr std::uint32_t kUpToDateFirstMs = 2000;
constexpr std::uint32_t kUpToDateSecondMs = 5000;

const LanguagePack& Texts() { return LanguagePack::Instance(); }

std::string BalloonTitle() { return Texts().Formatted(Update1005); }

}  // namespace

// Both counts are shifted right by 2 together while each is above 10240, which keeps their ratio
// roughly the same and keeps `received * 100` small. For example, 5 GB of 10 GB shrinks step by
// step and still gives 50. A total of 0 or less returns nothing, so there is no division by zero.
std::optional<int> P2PPercent(std::int64_t received, std::int64_t total) {
  if (total <= 0) return std::nullopt;
  while (received > kP2PReduceAbove && total > kP2PReduceAbove) {
    received >>= 2;
    total >>= 2;
  }
  return static_cast<int>(received * 100 / total);
}

// When `done` equals `total`, the result is exactly 100 rather than whatever the floating division
// gives. Otherwise the quotient is truncated: 1 of 3 is 1 / 0.03 = 33.3, so 33.
std::optional<int> SimplePercent(std::uint64_t total, std::int64_t done) {
  if (total == 0) return std::nullopt;
  if (static_cast<std::uint64_t>(done) == total) return 100;
  return static_cast<int>(static_cast<double>(done) / (static_cast<double>(total) * 0.01));
}

// For example, 100 becomes 99, 37 stays 37, and 0 or 1 gives nothing.
std::optional<int> SegmentPercentToShow(int percent) {
  const int shown = std::min(percent, kShownPercentCap);
  if (shown <= 1) return std::nullopt;
  return shown;
}

void CUpdateMainDlg::ShowStatusBalloonNow(const std::string& text) {
  // The panel shows its own texts while it is in use and showing.
  if (!tray_ || (panel_ && panel_->shownState() != PanelVisibility::Hidden && panelActive_)) return;
  tray_->ShowBalloon(text, BalloonTitle(), 0, kBalloonIconInfo);
  SetTimer(kBalloonTimer, kBalloonMs);
}

// Hides the balloon by showing an empty one on the same icon.
void CUpdateMainDlg::HideBalloon() {
  if (tray_) tray_->ShowBalloon("", "", 0, kBalloonIconInfo);
}

// The command is posted, so the panel acts after the current handler returns. A panel the flow has
// never shown is not opened from the tray.
void CUpdateMainDlg::ShowPanelIfActive() {
  if (panelActive_ && panel_ && panel_->shownState() != PanelVisibility::NeverShown)
    platform::PostMessage(panel_->handle(), UM_UPDATE_COMMAND, CMD_SHOW_PANEL, 0);
}

// The right press is checked first. A double-click or balloon click brings the panel forward and
// shows it after 200 ms, which gives a following right press time to cancel. Every other event
// passes the hover gate and disarms it for 4 s, even when the event is not a move or left press on
// the main icon.
void CUpdateMainDlg::OnTrayEvent(std::uintptr_t iconId, std::intptr_t event) {
  if (event == platform::WM_RBUTTONDOWN) {
    HideBalloon();
    SetTimer(kRightClickTimer, kRightClickMs);
    return;
  }
  if (iconId == IDR_TRAYICON && (event == platform::NIN_BALLOONUSERCLICK || event == platform::WM_LBUTTONDBLCLK)) {
    if (panel_) panel_->SetForeground();
    if (event == platform::WM_LBUTTONDBLCLK) HideBalloon();
    if (!updateFinished_) SetTimer(kShowPanelTimer, kShowPanelMs);
    return;
  }
  if (!hoverArmed_) return;
  hoverArmed_ = false;
  SetTimer(kHoverTimer, kHoverRearmMs);
  if (iconId != IDR_TRAYICON || (event != platform::WM_MOUSEMOVE && event != platform::WM_LBUTTONDOWN)) return;
  if (updateFinished_) {
    ShowUpToDatePair();
  } else if (!manifest_.downloadUrl.empty()) {
    Log("OnTrayNotification 显示为您更新，请稍等");
    ShowStatusBalloonNow(Texts().Formatted(Update1003));
  } else {
    ShowStatusBalloonNow(Texts().Get(Update1001));
  }
}

// After the update: a temporary icon says "checking", then "up to date". The
// two waits hold the dialog's thread, as they always did.
void CUpdateMainDlg::ShowUpToDatePair() {
  // This is a second icon with the main icon's id that reports to this dialog. It is removed at
  // the end, so no icon remains afterwards.
  CTrayIcon temporary(IDR_TRAYICON);
  temporary.SetNotificationWnd(handle(), UM_TRAY_NOTIFY);
  temporary.SetIcon(IDI_TRAYICON);
  temporary.ShowBalloon(Texts().Get(Update1001), BalloonTitle(), 0, kBalloonIconInfo);
  std::this_thread::sleep_for(std::chrono::milliseconds(kUpToDateFirstMs));
  temporary.ShowBalloon(Texts().Get(Update1002), BalloonTitle(), 0, kBalloonIconInfo);
  std::this_thread::sleep_for(std::chrono::milliseconds(kUpToDateSecondMs));
  temporary.RemoveIcon();
}

void CUpdateMainDlg::OnTimer(std::uintptr_t id) {
  switch (id) {
    case kBalloonTimer:
      HideBalloon();
      KillTimer(kBalloonTimer);
      return;
    case kFinishTimer:
      TerminateUpdater();
    case kHoverTimer:
      hoverArmed_ = true;
      KillTimer(kHoverTimer);
      return;
    case kRightClickTimer:
      // Cancels a panel show still pending from a double-click.
      KillTimer(kShowPanelTimer);
      KillTimer(kRightClickTimer);
      return;
    case kShowPanelTimer:
      ShowPanelIfActive();
      KillTimer(kShowPanelTimer);
      return;
    default:
      return;
  }
}

void CUpdateMainDlg::OnMenuCommand(int id) {
  if (id == static_cast<int>(ID_TRAY_SHOW_MAIN)) {
    if (!updateFinished_) ShowPanelIfActive();
  } else if (id == static_cast<int>(ID_TRAY_EXIT)) {
    // The exit item only asks the panel to close; the process does not end here.
    if (panel_) platform::PostMessage(panel_->handle(), UM_UPDATE_COMMAND, CMD_CLOSE_PANEL, 0);
  }
}

void CUpdateMainDlg::PostPercent(int percent) {
  if (panel_) platform::PostMessage(panel_->handle(), UM_UPDATE_COMMAND, CMD_PROGRESS, percent);
}

void CUpdateMainDlg::OnP2PProgress(std::uintptr_t record, std::intptr_t tag) {
  // The record is read during the sent message only, and the tag check rejects messages that carry
  // anything else. The log shows the uncapped percentage, while the panel gets at most 99.
  if (tag != kP2PProgressTag || record == 0) return;
  const auto* progress = reinterpret_cast<const P2PProgressRecord*>(record);
  std::optional<int> percent = P2PPercent(progress->received, progress->total);
  if (!percent) return;
  char line[64];
  std::snprintf(line, sizeof line, "P2P进度:%d\n", *percent);
  Log(line);
  PostPercent(std::min(*percent, kShownPercentCap));
}

void CUpdateMainDlg::OnSegmentProgress(std::uintptr_t record) {
  if (record == 0) return;
  const int percent = reinterpret_cast<const ProgressReport*>(record)->percent;
  char line[64];
  std::snprintf(line, sizeof line, "多线程进度:%d", percent);
  Log(line);
  if (std::optional<int> shown = SegmentPercentToShow(percent)) PostPercent(*shown);
}

// `wParam` carries the total count and `lParam` the count done.
void CUpdateMainDlg::OnSimpleProgress(std::uintptr_t total, std::intptr_t done) {
  if (std::optional<int> percent = SimplePercent(total, done)) PostPercent(*percent);
}

}  // namespace update

#pragma once
// The updater's hidden main dialog: the window a second updater finds by its
// class name, the owner of the tray icon, the update panel and the flow's
// worker, and the receiver of the update commands, the tray events, the
// timers and the progress reports. Everything here runs on the dialog's
// thread, except the FlowDialog calls, which queue their work to it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/message_window.h"
#include "update/app/run_state.h"
#include "update/app/update_flow.h"

namespace update {

class CTrayIcon;
class CUpdatePanel;

// Another updater process finds the running one by this class name.
inline constexpr char kMainWindowClass[] = "UpdateSDF14D1F756S1F7A81";

// What the running updater does with a second start's option flags.
struct SecondInstanceHandOver {
  bool ignored = false;       // the second start was silent
  bool leavesSilent = false;  // a silent run shows itself from now on
  std::uint32_t flags = 0;    // this process's flags afterwards
};
SecondInstanceHandOver HandOverFromSecondInstance(std::uint32_t ownFlags,
                                                  std::uint32_t otherFlags);

// The hidden main dialog described above.
class CUpdateMainDlg : public platform::MessageWindow, public FlowDialog {
 public:
  // `options` are what start-up found on the command line.
  explicit CUpdateMainDlg(OptionFlags options);
  ~CUpdateMainDlg() override;

  RunState& state() { return state_; }
  const RunState& state() const { return state_; }

  // Initialises the dialog (tray icon, panel, the flow's worker), makes it
  // findable and runs its modal loop; answers the loop's result when it ever
  // returns.
  int DoModal();

  // The tray icon (unless silent) and the hidden panel; DoModal makes them
  // before the flow starts.
  void CreateWindows();
  void RemoveTrayIcon();

  // A balloon over the tray icon while the panel does not show its own
  // texts; hidden again after 5 s.
  void ShowStatusBalloonNow(const std::string& text);

  // Ends the process at once with `code`; the flow's worker, done or still
  // blocked in a step, ends with it.
  [[noreturn]] void EndProcess(std::uint32_t code);

 protected:
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam,
                           std::intptr_t lParam) override;

 private:
  class MainTrayIcon;

  enum Timer : std::uintptr_t {
    kBalloonTimer = 1,     // hides the status balloon
    kFinishTimer = 3,      // ends the run after an installation
    kHoverTimer = 4,       // arms the hover balloon again
    kRightClickTimer = 5,  // cancels a pending panel show
    kShowPanelTimer = 6,   // shows the panel after a double-click
  };

  void OnInitDialog();
  void CreateTrayIcon();
  void OnCommand(std::uintptr_t code, std::intptr_t arg);
  void OnSecondInstance(std::uint32_t otherFlags);
  void OnExitRequest(std::intptr_t screen);
  bool AnsweredLaterOn(std::intptr_t screen) const;

  // Status notifications.
  void OnTrayEvent(std::uintptr_t iconId, std::intptr_t event);
  void OnTimer(std::uintptr_t id);
  void OnMenuCommand(int id);
  void OnP2PProgress(std::uintptr_t record, std::intptr_t tag);
  void OnSegmentProgress(std::uintptr_t record);
  void OnSimpleProgress(std::uintptr_t total, std::intptr_t done);
  void PostPercent(int percent);
  void HideBalloon();
  void ShowPanelIfActive();
  void ShowUpToDatePair();

  // FlowDialog: called on the worker thread.
 public:
  std::uint32_t OptionBits() const override { return state_.options().bits; }
  void AddOptionBits(std::uint32_t bits) override { state_.AddOptions(bits); }
  platform::WindowHandle ProgressWindow() const override { return handle(); }
  void ShowStatusBalloon(const std::string& text) override;
  void ManifestReady(const UpdateManifest& manifest) override;
  void SetPanelActive() override { panelActive_ = true; }
  void SetStartedFromLauncher() override;
  platform::WindowHandle PanelWindow() const override;
  PanelAnswer PanelChoice() const override;
  void SetPanelBusy(bool busy) override;
  int RunChangeLogPanel() override;
  void MarkUpdateFinished() override;
  void ArmFinishTimer(std::uint32_t ms) override;
  void HideTrayIcon() override;
  void LaterRecorded() override;
  void EndRun() override;
  void EndAfterRelaunch() override;

 private:
  RunState state_;
  // The manifest as the windows see it: empty until the worker hands over
  // its final one, as the worker fills its own in place meanwhile.
  UpdateManifest manifest_;
  std::unique_ptr<CTrayIcon> tray_;
  std::unique_ptr<CUpdatePanel> panel_;
  // Read by the worker, so whole words it can read at any time.
  std::atomic<bool> panelActive_{false};
  std::atomic<bool> updateFinished_{false};
  bool hoverArmed_ = true;
  // A close of the change-log or question screen is the user's "later":
  // the process ends only once the worker has recorded it.
  CUpdatePanel* changeLogPanel_ = nullptr;  // while the modal panel runs
  bool changeLogAnsweredLater_ = false;
  std::atomic<bool> laterRecorded_{false};
  std::optional<std::intptr_t> pendingExitScreen_;
  std::unique_ptr<UpdateFlow> flow_;
  std::thread worker_;
};

}  // namespace update

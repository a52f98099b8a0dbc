#pragma once
// The update panel: the one window of the updater a user sees. A small
// borderless window in the bottom-right corner with five screens (change log,
// fake progress, progress, the question whether to close the suite, error).
//
// How the flow uses it:
// - The main dialog creates the modeless panel (`needsPlacing` true) with
//   Create() on the user-interface thread; it stays hidden until a command
//   shows it. The flow then only posts UM_UPDATE_COMMAND to handle():
//     CMD_PROGRESS (percent), CMD_SHOW_FAKE_PROGRESS, CMD_SHOW_PANEL,
//     CMD_SHOW_PROGRESS (1 updating, 2 downloading),
//     CMD_SHOW_ERROR (1 download failed, 2 update failed), CMD_SHOW_CONFIRM,
//     CMD_CLOSE_PANEL
//   and reads the user's answer by polling choice() (any thread):
//     PanelAnswer::None, CloseAndContinue, Later (later or closed), UpdateNow.
// - The change-log question runs a second panel (`needsPlacing` false) with
//   DoModal() on the user-interface thread: IDOK for update now, IDCANCEL for
//   later or closed.
// - SetBusy(true) while the installation runs: closing then only sets the
//   choice.
// The panel posts to its owner: CMD_HIDE_BALLOON when it shows,
// CMD_SHOW_FROM_TRAY when minimised to the tray, CMD_EXIT_REQUEST with the
// screen when it is closed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dialog.h"

namespace update {

struct ProductProfile;
struct UpdateManifest;

// The user's answer on the panel, as the flow polls it.
enum class PanelAnswer { None = -1, CloseAndContinue = 1, Later = 2, UpdateNow = 3 };

// Whether the panel was ever shown, and whether it is now.
enum class PanelVisibility { NeverShown = -1, Hidden = 0, Shown = 1 };

// The page view that takes the change-log placeholder's place.
class ChangeLogView {
 public:
  virtual ~ChangeLogView() = default;
  virtual bool Navigate(const std::string& path) = 0;
  // Only the change-log screen shows it.
  virtual void Show(bool shown) = 0;
};

// What the panel reads and whom it tells. Everything is used on the panel's
// thread.
struct PanelEnvironment {
  platform::WindowHandle owner = 0;  // the main dialog
  const ProductProfile* profile = nullptr;
  const UpdateManifest* manifest = nullptr;
  std::function<std::uint32_t()> optionBits;  // the run's option flags now
  bool testMode = false;                      // "/test" on the command line
  std::string appDir;                         // the updater's folder, ending in '/'
  // Puts the change-log view over the placeholder; null when it cannot.
  std::function<std::unique_ptr<ChangeLogView>(platform::Dialog&, int placeholderId)>
      createChangeLogView;
  // Records the time the panel was answered ("showtime").
  std::function<void()> recordShowTime;
  // Sends a statistics point with its log line.
  std::function<void(int point)> statisticsPoint;
  // When set, a PNG picture of every screen shown is saved there.
  std::string pictureFolder;
};

// The panel window the user sees, with its screens and buttons.
class CUpdatePanel : public platform::Dialog {
 public:
  CUpdatePanel(PanelEnvironment env, bool needsPlacing);
  ~CUpdatePanel() override;

  const PanelEnvironment& environment() const { return env_; }
  PanelAnswer choice() const { return choice_.load(); }
  PanelVisibility shownState() const { return shownState_.load(); }
  void SetBusy(bool busy) { busy_.store(busy); }
  // On the panel's thread.
  int screen() const { return screen_; }
  int fakeProgress() const { return fakeValue_; }

  // The version line: Update1017 + version, the size in MB, Update1018 + date.
  static std::string VersionLine(const UpdateManifest& manifest);
  // The change-log page written as "UpdateLog.html".
  static std::string ChangeLogPage(const std::string& changeLog);

 protected:
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam,
                           std::intptr_t lParam) override;
  bool OnInitDialog() override;
  // The close operation (also the system's close and CMD_CLOSE_PANEL).
  void OnCancel() override;

 private:
  void OnCommand(std::uintptr_t code, std::intptr_t arg);
  void OnButton(int id);
  void OnChangeLogTimer();
  void OnFakeProgressTimer();
  void OnProgress(int percent);
  void ShowProgressValue(int percent);
  void Show();
  void PlaceAtCorner(int width, int height);
  void RefreshUpdateInformation();
  void ShowScreen(int screen, std::intptr_t arg);
  void UpdateNow();
  void AnsweredOnV5(int point);
  void SetText(int id, const std::string& acpText);
  bool CreateChangeLogView();
  bool HasOption(std::uint32_t bit) const;
  // A picture of the panel as it is now, when pictures are asked for.
  void SavePicture(const char* name);

  PanelEnvironment env_;
  const bool needsPlacingAtStart_;
  bool needsPlacing_;
  int screen_ = 0;
  std::atomic<PanelAnswer> choice_{PanelAnswer::None};
  std::atomic<PanelVisibility> shownState_;
  std::atomic<bool> busy_{false};
  int fakeValue_ = 0;
  int fakeStep_ = 20;
  bool halfwayPictured_ = false;
  std::unique_ptr<ChangeLogView> changeLogView_;
};

}  // namespace update

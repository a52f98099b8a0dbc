#pragma once
// The updater's hidden main dialog: the window a second updater finds by its
// class name, and the receiver of the update commands.
#include <cstdint>

#include "platform/message_window.h"
#include "update/app/run_state.h"

namespace update {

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

class CUpdateMainDlg : public platform::MessageWindow {
 public:
  // `state` is what start-up found on the command line.
  explicit CUpdateMainDlg(RunState state);
  ~CUpdateMainDlg() override;

  // The run's state; read and change it on the dialog's thread only.
  RunState& state() { return state_; }
  const RunState& state() const { return state_; }

  // Initialises the dialog, makes it findable and runs its modal loop;
  // answers the loop's result when it ever returns.
  int DoModal();

  // On the dialog's thread. The tray icon is not part of this build yet, so
  // there is nothing to remove.
  void RemoveTrayIcon();

 protected:
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam,
                           std::intptr_t lParam) override;

 private:
  void OnInitDialog();
  void OnSecondInstance(std::uint32_t otherFlags);
  void OnMainWindow(std::intptr_t value);
  void OnExitRequest(std::intptr_t screen);

  // Where a silent run starts showing its tray icon and status balloon once a
  // visible second start asked for it; the tray icon is not part of this
  // build yet.
  void ShowTrayIconForSecondInstance();
  void ShowStatusFromTray();

  RunState state_;
};

}  // namespace update

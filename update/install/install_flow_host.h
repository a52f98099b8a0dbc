#pragma once
// What the installer needs from the flow controller that runs it. The flow
// owns the window, the tray icon, its run state and the end of the process;
// the installer reaches them only through this interface, so the flow plugs
// its own implementation in and tests pass one that records the calls.
#include <cstdint>
#include <string>

namespace update {

class InstallFlowHost {
 public:
  virtual ~InstallFlowHost() = default;

  // Shows a status text to the user (the flow's status balloon). Called from
  // the install thread: post to the window, never touch it here.
  virtual void ShowStatus(const std::string& text) = 0;

  // Waits `ms` on the install thread (the fixed pauses around the steps).
  virtual void Wait(std::uint32_t ms) = 0;

  // Sets the flow's `updateFinished` to 1 and hides its window.
  virtual void MarkUpdateFinished() = 0;

  // After a successful move to the new generation, before the old one is
  // uninstalled: the flow's closing steps.
  virtual void RunClosingSteps() = 0;

  // After an ordinary success: the flow's finishing steps (they arm the
  // window timer with the profile's `installTimerPeriod`).
  virtual void RunFinishingSteps() = 0;

  virtual void HideTrayIcon() = 0;

  // Ends the updater. The flow's implementation may not return.
  virtual void CloseUpdater() = 0;
};

}  // namespace update

#pragma once
// The bridge's main window: hidden, published under its class name so other
// programs can signal it, and in test mode the log view with its "Clean"
// button. Destroying it ends the message loop with code 0.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/log_view.h"
#include "platform/message_window.h"
#include "webbridge/base/bridge_contract.h"

namespace webbridge {

inline constexpr wchar_t kWindowTitle[] = L"WEBBRIDGE";

class BridgeWindow : public platform::MessageWindow {
 public:
  // Creates and publishes the window, with the test view's controls when
  // test mode is on, and shows it with the test-mode flag. Null when the
  // class name cannot be published. applyWatchSetting answers the request
  // to re-read the watch setting, on the window's thread.
  static std::unique_ptr<BridgeWindow> Create(std::function<void()> applyWatchSetting);
  ~BridgeWindow() override;

  platform::LogView& view() { return view_; }

 protected:
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam,
                           std::intptr_t lParam) override;

 private:
  explicit BridgeWindow(std::function<void()> applyWatchSetting);
  void OnCreate();
  void OnDestroy();

  platform::LogView view_;
  const std::function<void()> applyWatchSetting_;
};

}  // namespace webbridge

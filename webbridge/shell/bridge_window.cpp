#include "webbridge/shell/bridge_window.h"

#include <utility>

#include "platform/application.h"
#include "webbridge/base/log_sink.h"

namespace webbridge {
namespace {

constexpr wchar_t kWelcomeText[] = L"Welcome to test view:)";
constexpr wchar_t kCleanCaption[] = L"Clean";
constexpr platform::ControlRect kLogRect{20, 20, 1450, 640};
constexpr platform::ControlRect kCleanRect{19, 670, 80, 30};
constexpr wchar_t kWatchRequestLog[] = L"接收到监听设置变动请求";

// What WM_COMMAND's lParam carries for the "Clean" button, as its handle would.
constexpr std::intptr_t kCleanButton = 1;

}  // namespace

BridgeWindow::BridgeWindow(std::function<void()> applyWatchSetting)
    : view_(kWindowTitle), applyWatchSetting_(std::move(applyWatchSetting)) {}

BridgeWindow::~BridgeWindow() { DetachLogView(&view_); }

std::unique_ptr<BridgeWindow> BridgeWindow::Create(std::function<void()> applyWatchSetting) {
  std::unique_ptr<BridgeWindow> window(new BridgeWindow(std::move(applyWatchSetting)));
  window->OnCreate();
  if (!window->Publish(kWindowClass)) return nullptr;
  // Only the window that others can reach shows the log.
  if (window->view_.hasControls()) AttachLogView(&window->view_);
  window->view_.Show(InTestMode());
  return window;
}

void BridgeWindow::OnCreate() {
  if (!InTestMode()) return;
  view_.CreateControls(kWelcomeText, kLogRect, kCleanCaption, kCleanRect);
  view_.OnButtonClicked([this] { Send(platform::WM_COMMAND, 0, kCleanButton); });
  // Closing the view closes the window; posted, since the view is inside its
  // own close handling now.
  view_.OnClosed([this] { Post(platform::WM_CLOSE, 0, 0); });
}

void BridgeWindow::OnDestroy() {
  DetachLogView(&view_);
  view_.DestroyControls();
  platform::Application::Quit(0);
}

std::intptr_t BridgeWindow::WindowProc(std::uint32_t msg, std::uintptr_t wParam,
                                       std::intptr_t lParam) {
  switch (msg) {
    case platform::WM_DESTROY:
      OnDestroy();
      return 0;
    case platform::WM_COPYDATA:
      // The wParam is the whole signal; the data is not read.
      if (wParam == kWatchSettingChanged) {
        AppendLog(kWatchRequestLog);
        applyWatchSetting_();
      }
      return 0;
    case platform::WM_COMMAND:
      if (lParam == kCleanButton) ClearLog();
      return 0;
    default:
      return MessageWindow::WindowProc(msg, wParam, lParam);
  }
}

}  // namespace webbridge

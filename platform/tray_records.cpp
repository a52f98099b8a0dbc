#include "platform/tray_records.h"

namespace platform::tray_detail {

int CheckCommand(std::uint32_t message, const NotifyIconData& data, bool windowLives, bool exists) {
  if (data.cbSize != kNotifyIconDataSize) return kErrorBadRecord;
  if (!windowLives) return kErrorInvalidWindow;
  switch (message) {
    case NIM_ADD:
      return exists ? kErrorIconExists : 0;
    case NIM_MODIFY:
    case NIM_DELETE:
      return exists ? 0 : kErrorNoSuchIcon;
    default:
      return kErrorBadRecord;
  }
}

void UpdateState(const NotifyIconData& data, TrayIconState* state, IconHandle* icon) {
  if (data.uFlags & NIF_MESSAGE) state->callbackMessage = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) {
    *icon = data.hIcon;
    state->hasIcon = data.hIcon != nullptr;
  }
  if (data.uFlags & NIF_TIP) state->tip = data.szTip;
  if (data.uFlags & NIF_INFO) {
    state->balloonTitle = data.szInfoTitle;
    state->balloonText = data.szInfo;
    state->balloonIcon = data.dwInfoFlags;
    // Empty text and title take the showing balloon away.
    state->balloonShown = !state->balloonTitle.empty() || !state->balloonText.empty();
  }
}

}  // namespace platform::tray_detail

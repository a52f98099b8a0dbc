#include "platform/tray_records.h"

namespace platform::tray_detail {
namespace {

// 0 when the command may go on for an icon that does (`exists`) or does not
// exist yet, else the error LastNotifyIconError reports.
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

// What the record keeps of an add or a modify: the parts the flags name.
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

}  // namespace

int TrayIconTable::Apply(std::uint32_t message, const NotifyIconData& d) {
  const auto key = std::make_pair(d.hWnd, d.uID);
  auto it = entries_.find(key);
  // An icon the host lost is added anew, as after "TaskbarCreated".
  if (message == NIM_ADD && it != entries_.end() && it->second.shown && !host_.StillShown(it->second)) {
    entries_.erase(it);
    it = entries_.end();
  }
  if (int error = CheckCommand(message, d, host_.WindowLives(d.hWnd), it != entries_.end())) return error;
  switch (message) {
    case NIM_ADD: {
      TrayEntry& e = entries_[key];
      e.state.window = d.hWnd;
      e.state.id = d.uID;
      UpdateState(d, &e.state, &e.icon);
      if (host_.Available()) e.shown = host_.Show(e, d);
      e.state.inTrayHost = e.shown != nullptr;
      return 0;
    }
    case NIM_MODIFY:
      UpdateState(d, &it->second.state, &it->second.icon);
      if (it->second.shown) host_.Update(it->second, d);
      return 0;
    default:  // NIM_DELETE
      entries_.erase(it);
      return 0;
  }
}

std::vector<TrayIconState> TrayIconTable::States() const {
  std::vector<TrayIconState> out;
  for (const auto& [key, e] : entries_) out.push_back(e.state);
  return out;
}

TrayEntry* TrayIconTable::Find(WindowHandle window, std::uint32_t id) {
  auto it = entries_.find({window, id});
  return it == entries_.end() ? nullptr : &it->second;
}

void TrayIconTable::DropDeadWindows() {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = host_.WindowLives(it->first.first) ? std::next(it) : entries_.erase(it);
}

}  // namespace platform::tray_detail

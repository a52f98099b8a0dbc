#pragma once
// For the notification area's back ends: the rules every back end keeps
// about its icons, whatever shows them.
#include <cstdint>

#include "platform/tray.h"

namespace platform::tray_detail {

// 0 when the command may go on for an icon that does (`exists`) or does not
// exist yet, else the error LastNotifyIconError reports.
int CheckCommand(std::uint32_t message, const NotifyIconData& data, bool windowLives, bool exists);

// What the record keeps of an add or a modify: the parts the flags name.
void UpdateState(const NotifyIconData& data, TrayIconState* state, IconHandle* icon);

}  // namespace platform::tray_detail

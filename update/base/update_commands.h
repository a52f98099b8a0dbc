#pragma once
// The command message of the updater and every command code it carries.
// UM_UPDATE_COMMAND travels between updater processes, from the flow worker to
// the main dialog and the panel, and back: the code in wParam, its argument in
// lParam.
#include <cstdint>

#include "platform/window_messages.h"

namespace update {

inline constexpr std::uint32_t UM_UPDATE_COMMAND = platform::WM_USER + 315;  // 1339

enum UpdateCommand : std::uintptr_t {
  // Handled by the panel.
  CMD_PROGRESS = 101,            // lParam: percent
  CMD_SHOW_FAKE_PROGRESS = 102,
  CMD_SHOW_PANEL = 103,
  CMD_SHOW_PROGRESS = 104,       // lParam: 1 updating, 2 downloading
  CMD_SHOW_ERROR = 105,          // lParam: 1 download failed, 2 update failed
  CMD_SHOW_CONFIRM = 108,
  CMD_CLOSE_PANEL = 109,

  // Handled by the main dialog.
  CMD_SHOW_FROM_TRAY = 106,
  CMD_HIDE_BALLOON = 107,
  CMD_EXIT_REQUEST = 1389,       // lParam: the panel screen that was showing
  CMD_UPDATING_NOTICE = 1399,
  CMD_SECOND_INSTANCE = 1414,    // lParam: the second process's option flags
  CMD_MAIN_WINDOW = 1419,        // lParam: the "/mainwnd" value
};

// The panel's screens; CMD_EXIT_REQUEST names the one that was showing.
enum PanelScreen : std::intptr_t {
  kScreenChangeLog = 1,
  kScreenFakeProgress = 2,
  kScreenProgress = 3,
  kScreenQuestion = 4,
  kScreenError = 5,
};

}  // namespace update

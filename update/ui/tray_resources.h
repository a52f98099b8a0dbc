#pragma once
// The updater's resources that the notification-area icon uses: its tool-tip
// string, its image and its context menu, by resource id.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/popup_menu.h"
#include "platform/tray.h"

namespace update {

// The tray icon object's id: also its menu's and its tool tip's.
inline constexpr std::uint32_t IDR_TRAYICON = 146;
// The tray icon's image.
inline constexpr std::uint32_t IDI_TRAYICON = 143;
// The tray menu's commands: show the main window, exit.
inline constexpr std::uint32_t ID_TRAY_SHOW_MAIN = 32771;
inline constexpr std::uint32_t ID_TRAY_EXIT = 32772;

// LoadString: "" for an id without a string.
std::wstring LoadStringResource(std::uint32_t id);
// LoadImage of an icon at size x size pixels; null for an id without an icon.
platform::IconHandle LoadIconResource(std::uint32_t id, int size);
// LoadMenu: nothing for an id without a menu.
std::optional<platform::Menu> LoadMenuResource(std::uint32_t id);

}  // namespace update

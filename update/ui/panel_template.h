#pragma once
// The update panel's dialog resource: its size, its controls with their ids,
// kinds, places and sizes, and its skin images.
#include <string>

#include "platform/dialog_template.h"

namespace update {

inline constexpr int kPanelWidth = 436;
inline constexpr int kPanelHeight = 267;

enum PanelControl : int {
  IDC_UPDATE_NOW = 1000,
  IDC_MANUAL_DOWNLOAD = 1002,
  IDC_CLOSE = 1003,  // the skinned close button in the top-right corner
  IDC_PROGRESS = 1006,
  IDC_HEADING = 1008,
  IDC_VERSION_LINE = 1010,
  IDC_CHANGE_LOG = 1014,  // placeholder the change-log view takes over
  IDC_PERCENT = 1023,
  IDC_MESSAGE = 1024,
  IDC_MINIMIZE_TO_TRAY = 1025,
  IDC_CLOSE_AND_CONTINUE = 1026,
  IDC_SECTION_LABEL = 1027,
  IDC_LATER = 1028,
  IDC_ERROR_MESSAGE = 1029,
  IDC_LOGO = 1040,        // painted images
  IDC_DECORATION = 1041,
};

// Tray menu commands, when they are sent to the panel.
enum PanelMenuCommand : int {
  IDM_SHOW_PANEL = 32771,
  IDM_EXIT = 32772,
};

// Image resources (PNG, our own drawings in update/ui/images).
enum PanelImageId : int {
  IDB_CLOSE = 138,
  IDB_LOGO = 142,
  IDB_PROGRESS_FILL = 152,
  IDB_PROGRESS_BACK = 153,
  IDB_DECORATION = 160,
};
platform::ImageData PanelImage(int imageId);

// The decoration sits under the version line on the change-log screen and
// between the link and the buttons on the others.
inline constexpr platform::ControlRect kDecorationOnChangeLog{300, 68, 120, 48};
inline constexpr platform::ControlRect kDecorationElsewhere{140, 205, 120, 48};

// Skinned buttons use `buttonFont` at 15 pixels.
platform::DialogTemplate UpdatePanelTemplate(const std::string& buttonFont);

}  // namespace update

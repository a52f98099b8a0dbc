#pragma once
// What the update window does with the links its change log hands over:
// web addresses open in the desktop's browser; nothing else is opened, so a
// page cannot make the updater start a local file or program.
#include <string>

#include "platform/html_view.h"

namespace update {

// A CHtmlCtrl link handler. `url` in the system code page. Always 1: the
// change log itself never navigates away.
int OpenChangeLogLink(platform::ControlContainer* parent, const std::string& url);

}  // namespace update

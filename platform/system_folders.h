#pragma once
// The real machine's folders, answered when no machine root is set; each
// system's back end has its own. '/'-separated UTF-8, no trailing '/'.
#include <string>

namespace platform::system_folders {

std::string StateRoot();      // ~/.local/share/lumitrack | %LOCALAPPDATA%/lumitrack
std::string CommonAppData();  // <state>/ProgramData | the machine's ProgramData
std::string Documents();      // XDG documents or ~/Documents | the user's Documents
std::string Temp();           // $TMPDIR or /tmp | the user's temp folder

}  // namespace platform::system_folders

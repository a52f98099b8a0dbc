#pragma once
// Wine's notification area as its X11 driver shows it when an X tray host
// runs: every icon is a window of the desktop process embedded in the host's
// X window, and a balloon is a tooltip window of that process. Read from any
// program of the same Wine session. Windows (Wine) only.
#include <string>

namespace platform::testing {

// Visible icons docked in an X tray host.
int IconsInTrayHost();

// The text (UTF-8) of a balloon showing now, "" when none shows.
std::string ShownBalloonText();

}  // namespace platform::testing

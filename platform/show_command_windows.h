#pragma once
// How a started program's window appears, as ShowWindow's numbers.
#include <windows.h>

#include "platform/process.h"

namespace platform {

inline WORD ShowCommandOf(ShowWindow show) {
  switch (show) {
    case ShowWindow::Hidden: return SW_HIDE;
    case ShowWindow::Minimized: return SW_SHOWMINNOACTIVE;
    case ShowWindow::Maximized: return SW_SHOWMAXIMIZED;
    default: return SW_SHOWNORMAL;
  }
}

}  // namespace platform

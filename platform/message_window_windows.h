#pragma once
// Windows back end only, for other pieces of the platform layer: the system
// window behind a window handle. Include it after the layer's own headers and
// before <windows.h> elsewhere: the system's macros (PostMessage, IDOK, ...)
// would otherwise rename the layer's names.
#include "platform/message_window.h"
#include "platform/window_messages.h"

#include <windows.h>

#include <vector>

// The layer's functions of these names, not the system's A/W macros.
#undef PostMessage
#undef SendMessage
#undef RegisterWindowMessage

namespace platform {

// The HWND of a window handle (of this process or another); null for 0.
// A MessageWindow's HWND is a hidden top-level window that a dialog may give
// child controls and show; its procedure is the window's, and its
// GWLP_USERDATA belongs to the layer.
HWND NativeWindow(WindowHandle window);
// The handle of a system window (any process); 0 when it is not a window.
WindowHandle WindowHandleOf(HWND hwnd);
// Every top-level window of a process, in the system's order.
std::vector<HWND> TopLevelWindowsOf(DWORD pid);

}  // namespace platform

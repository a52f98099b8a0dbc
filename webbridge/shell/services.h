#pragma once
// What the shell starts: the local JSONP server and the download watcher.
//
// Each function has a do-nothing default (library webbridge_service_defaults,
// weak definitions) that a service's real definition replaces at link time.
// A real definition must be linked before the defaults library: add its
// source to the program, or its library ahead of webbridge_service_defaults,
// since a linker never takes an archive member to override a definition it
// already has.
#include "platform/message_window.h"

namespace webbridge {

// Starts the server's listener thread and returns.
void StartJsonpServer();

// The download watcher's hooks: the window that receives its device
// notifications, and re-reading its on/off setting.
void SetWatcherWindow(platform::WindowHandle window);
void ApplyWatchSetting();

}  // namespace webbridge

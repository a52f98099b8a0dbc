#pragma once
// Requests to end the process from outside (the session ending, a service
// manager, Ctrl+C: SIGTERM and SIGINT on Linux; on Windows the console's
// control events and WM_CLOSE or WM_ENDSESSION to a hidden window of the
// process), turned into an ordinary call so that a program can end through
// its own exit path.
#include <functional>

namespace platform {

// From now on a termination request runs `callback` on a thread of its own
// (never inside a signal handler). A later call replaces the callback.
// Requests that arrive while the callback runs are ignored.
void OnTerminationRequest(std::function<void()> callback);

// Sends a termination request to another process: SIGTERM on Linux; on
// Windows WM_CLOSE to the window that OnTerminationRequest made, or else to
// each of its top-level windows, as the system closes a program. False when
// no such process exists or it may not be asked (on Windows: it has no
// window).
bool RequestTermination(int pid);

}  // namespace platform

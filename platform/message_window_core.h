#pragma once
// Between the message windows' system back ends and what they share
// (message_window_common.cpp); internal to the platform layer.
#include "platform/message_window.h"

namespace platform::window_detail {

// The procedure slot of a live window of this process when the caller runs on
// its thread (only that thread destroys it, so the slot stays valid for the
// call); null otherwise. Each back end defines it.
WindowProcedure* OwnThreadProcedure(WindowHandle window);

}  // namespace platform::window_detail

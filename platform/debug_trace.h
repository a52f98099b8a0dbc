#pragma once
// The debugger-output channel. Silent unless LUMITRACK_DEBUG_TRACE asks for
// it: "1" or "stderr" sends each message to stderr, any other value names a
// file that messages are appended to. The variable is read on every call.
#include <string_view>

namespace platform {

// One line per call (a newline is added unless the message ends with one);
// concurrent callers never interleave within a line.
void OutputDebugString(std::string_view message);

}  // namespace platform

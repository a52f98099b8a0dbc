#pragma once
// The process's console, for command-line tools that draw differently on a
// terminal than into a file or pipe.
#include <string_view>

namespace platform {

// True when standard output is a terminal.
bool StandardOutputIsTerminal();

// Writes `bytes` to standard output as they are: a file or pipe gets them
// unchanged, line ends included. A Windows console shows them as text in the
// system code page. Bypasses the C and C++ streams' buffers. False when not
// all of it was written.
bool WriteStandardOutput(std::string_view bytes);

}  // namespace platform

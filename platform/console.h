#pragma once
// The process's console, for command-line tools that draw differently on a
// terminal than into a file or pipe.
namespace platform {

// True when standard output is a terminal.
bool StandardOutputIsTerminal();

}  // namespace platform

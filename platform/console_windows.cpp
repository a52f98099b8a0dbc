#include <windows.h>

#include "platform/console.h"

namespace platform {

// A console answers GetConsoleMode; a file, pipe or the null device does not
// (the null device is a character device too, so the type alone misleads).
bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace platform

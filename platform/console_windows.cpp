#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/system_locale.h"

namespace platform {
namespace {

// Older consoles refuse one large write; a few thousand characters at a time
// always pass.
constexpr DWORD kConsoleChunk = 8192;

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// A console takes bytes in its own output code page, which is not the
// system's; wide text shows right whatever it is. A character split across
// two calls waits for its end.
bool WriteToConsole(HANDLE console, std::string_view bytes) {
  static std::mutex lock;
  static std::string* pending = new std::string;  // lives to process exit
  std::lock_guard<std::mutex> g(lock);
  pending->append(bytes);
  const std::string codePage = SystemCodePageName();
  const size_t whole = pending->size() - IncompleteTailBytes(codePage, *pending);
  const std::wstring text = DecodeCodePage(codePage, std::string_view(*pending).substr(0, whole));
  pending->erase(0, whole);
  for (size_t at = 0; at < text.size();) {
    const DWORD count = static_cast<DWORD>(std::min<size_t>(text.size() - at, kConsoleChunk));
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data() + at, count, &written, nullptr) || written == 0) return false;
    at += written;
  }
  return true;
}

}  // namespace

// A console answers GetConsoleMode; a file, pipe or the null device does not
// (the null device is a character device too, so the type alone misleads).
bool StandardOutputIsTerminal() { return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE)); }

// Straight to the handle: the C runtime's text mode would turn every "\n"
// into "\r\n", and "\r\n" into "\r\r\n", in files and pipes.
bool WriteStandardOutput(std::string_view bytes) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  if (IsConsole(out)) return WriteToConsole(out, bytes);
  while (!bytes.empty()) {
    const DWORD count = static_cast<DWORD>(std::min<size_t>(bytes.size(), MAXDWORD));
    DWORD written = 0;
    if (!WriteFile(out, bytes.data(), count, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace platform

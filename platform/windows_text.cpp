/*
 * Converts between the layer's UTF-8 and the system's UTF-16. File names are refused when they
 * hold invalid UTF-8 or a NUL. Error codes are turned into trimmed UTF-8 message text.
 */
#include "platform/windows_text.h"

#include <windows.h>

#include "common/text/utf8.h"
#include "platform/path_rules.h"

namespace platform::windows {

bool Utf8ToWide(std::string_view utf8, std::wstring* wide) {
  wide->clear();
  if (!str::IsValidUtf8(utf8)) return false;
  *wide = str::Utf8ToWide(utf8);
  return true;
}

std::string WideToUtf8(std::wstring_view wide) { return str::WideToUtf8(wide); }

std::string PathFromWide(std::wstring_view wide) { return SlashSeparated(WideToUtf8(wide)); }

std::wstring WidePath(std::string_view utf8) {
  std::wstring wide;
  // A NUL would end the name early at the system call, naming another file.
  if (utf8.find('\0') != std::string_view::npos || !Utf8ToWide(utf8, &wide)) wide.clear();
  return wide;
}

std::string ErrorText(unsigned long error) {
  wchar_t* buffer = nullptr;
  const DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FormatMessageW returns 0 on failure and leaves buffer null, which LocalFree accepts.
  std::string text = size > 0 ? WideToUtf8(std::wstring_view(buffer, size)) : std::string();
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Trailing CR, LF and spaces are removed; a code the system cannot describe, such as 12345,
  // gives "error 12345".
  return text.empty() ? "error " + std::to_string(error) : text;
}

}  // namespace platform::windows

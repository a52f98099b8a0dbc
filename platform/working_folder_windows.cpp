// The working folder on Windows: the system resolves relative, drive-relative
// ("C:x") and rooted ("\x") names alike.
#include <windows.h>

#include <string>

#include "platform/path_rules.h"
#include "platform/windows_text.h"
#include "platform/working_folder.h"

namespace platform {

std::string WorkingFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return "";
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n);  // n counts the closing NUL when the buffer was short
  }
  std::string path = SlashSeparated(windows::WideToUtf8(buffer));
  // "C:/" keeps its separator; every other folder loses it.
  if (path.size() > 3 && path.back() == '/') path.pop_back();
  return path;
}

std::string AbsolutePath(const std::string& path) {
  std::wstring wide;
  if (path.empty()) return WorkingFolder();
  if (!windows::Utf8ToWide(path, &wide)) return "";
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return "";
    if (n < buffer.size()) {
      buffer.resize(n);
      return SlashSeparated(windows::WideToUtf8(buffer));
    }
    buffer.resize(n);
  }
}

}  // namespace platform

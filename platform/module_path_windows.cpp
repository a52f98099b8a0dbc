// The running executable's location on Windows.
#include <windows.h>

#include <string>

#include "platform/module_path.h"
#include "platform/path_rules.h"
#include "platform/windows_text.h"

namespace platform {

std::string ModuleFileName() {
  // The call truncates silently; a full buffer means "try a larger one".
  for (DWORD size = MAX_PATH; size <= 32768 * 2; size *= 2) {
    std::wstring path(size, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), size);
    if (n == 0) return "";
    if (n < size) {
      path.resize(n);
      return SlashSeparated(windows::WideToUtf8(path));
    }
  }
  return "";
}

std::string ModuleDir() {
  const std::string path = ModuleFileName();
  const size_t separator = path.rfind('/');
  if (separator == std::string::npos) return "";
  return path.substr(0, separator) + "/";
}

}  // namespace platform

// Environment variables on Windows, read as UTF-16 and given as UTF-8.
#include <windows.h>

#include <cstdlib>

#include <string>

#include "platform/environment.h"
#include "platform/windows_text.h"

namespace platform {

std::string EnvironmentValue(const std::string& name) {
  std::wstring wideName;
  if (!windows::Utf8ToWide(name, &wideName)) return "";
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return "";
    if (n < value.size()) {
      value.resize(n);
      return windows::WideToUtf8(value);
    }
    value.resize(n);  // n counts the closing NUL when the buffer was short
  }
}

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
  std::wstring wideName, wideValue;
  if (!windows::Utf8ToWide(name, &wideName) || !windows::Utf8ToWide(value, &wideValue)) return false;
  // The C runtime keeps a copy of its own (getenv); this sets both.
  return _wputenv_s(wideName.c_str(), wideValue.c_str()) == 0;
}

}  // namespace platform

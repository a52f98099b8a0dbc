#include "platform/windows_display.h"

#include <windows.h>

#include <string>

namespace platform::windows {

bool UserCanSeeWindows() {
  static const bool visible = [] {
    // Only Wine has this value; Windows itself always has a display to show to.
    wchar_t driver[64] = {};
    DWORD size = sizeof driver;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", L"Graphics", RRF_RT_REG_SZ, nullptr,
                       driver, &size) != ERROR_SUCCESS)
      return true;
    return std::wstring(driver).find(L"null") == std::wstring::npos;
  }();
  return visible;
}

}  // namespace platform::windows

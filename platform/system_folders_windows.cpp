// The system's own folders on Windows, spelt with '/' like every path the
// layer answers.
#include "platform/system_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/path_rules.h"
#include "platform/windows_text.h"

namespace platform::system_folders {
namespace {

std::string Tidy(std::wstring_view wide) {
  std::string path = SlashSeparated(windows::WideToUtf8(wide));
  while (path.size() > 3 && path.back() == '/') path.pop_back();  // keep "C:/"
  return path;
}

std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR wide = nullptr;
  std::string path;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &wide))) path = Tidy(wide);
  CoTaskMemFree(wide);  // owed even when the call fails
  return path;
}

}  // namespace

std::string StateRoot() { return KnownFolder(FOLDERID_LocalAppData) + "/lumitrack"; }

std::string CommonAppData() { return KnownFolder(FOLDERID_ProgramData); }

std::string Documents() { return KnownFolder(FOLDERID_Documents); }

std::string Temp() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  return n == 0 || n > MAX_PATH ? std::string("C:/Windows/Temp") : Tidy(std::wstring_view(buffer, n));
}

}  // namespace platform::system_folders

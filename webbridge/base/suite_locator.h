#pragma once
// Finds the installed suite again on every call, through the uninstall record
// its installer writes under HKEY_LOCAL_MACHINE.
//
// Paths are wide text; the file system and the registry store take them as
// UTF-8. An InstallLocation in Windows form ("C:\Suite\") is mapped to a local
// folder through the drive map; the answers are local paths.
#include <string>

namespace webbridge {

inline constexpr wchar_t kSuiteInstallerId[] = L"657F323A-E812-4982-80BA-6E2A70E4D7AA";
inline constexpr wchar_t kUnknown[] = L"UNKNOW";

// The uninstall key of an installer, under the 32-bit branch when this
// process runs under WOW64.
std::wstring UninstallKeyPath(const std::wstring& installerId);

// The value's text, or "" on any failure.
std::wstring ReadMachineString(const std::wstring& keyPath, const std::wstring& valueName);

// "DoRevide.exe" in the install folder, or kUnknown.
std::wstring FindSuiteExecutable(const std::wstring& installerId);
// "Mivora.exe" in the install folder: true and its path, or false and "".
bool FindSuiteFile(const std::wstring& installerId, std::wstring* path);

// Cached once found; "" (and tried again next time) when unknown.
std::wstring GetDocumentsFolder();
// The suite's "UserSetting.ini" below the documents folder, or "". Logs the
// path on the call that finds it.
std::wstring GetUserSettingPath();

// The file's product version "a.b.c.d". A file without version information
// answers "-1.0.0.0".
std::string GetProductVersionText(const std::wstring& path);

// Empties the two caches; for tests that switch machine roots.
void ResetLocatorCachesForTests();

}  // namespace webbridge

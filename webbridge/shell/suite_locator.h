#pragma once
// Finds the installed suite again on every call, through the uninstall record
// its installer writes under HKEY_LOCAL_MACHINE.
#include <string>

namespace webbridge {

inline constexpr wchar_t kSuiteInstallerId[] = L"657F323A-E812-4982-80BA-6E2A70E4D7AA";
inline constexpr wchar_t kUnknown[] = L"UNKNOW";

std::wstring ReadMachineString(const std::wstring& keyPath, const std::wstring& valueName);
std::wstring FindSuiteExecutable(const std::wstring& installerId);
bool FindSuiteFile(const std::wstring& installerId, std::wstring* path);
std::wstring GetDocumentsFolder();
std::wstring GetUserSettingPath();
std::string GetProductVersionText(const std::wstring& path);

}  // namespace webbridge

#include "webbridge/base/suite_locator.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "base/codepage.h"
#include "platform/drives.h"
#include "platform/file_io.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/version_info.h"
#include "webbridge/base/log_sink.h"

namespace webbridge {
namespace {

namespace registry = platform::registry;

constexpr wchar_t kSuiteExecutable[] = L"DoRevide.exe";
constexpr wchar_t kSuiteFile[] = L"Mivora.exe";
constexpr wchar_t kInstallLocation[] = L"InstallLocation";
constexpr wchar_t kSettingsBelowDocuments[] = L"/DoRevide/Zu ZE Zivud/RunTime/UserSetting.ini";
constexpr wchar_t kSettingPathLog[] = L"获取配置文件路径";

std::mutex g_cacheMutex;
std::wstring g_documentsFolder;
std::wstring g_userSettingPath;

// InstallLocation + file name as a local path, or "" when the record gives
// no folder or the folder's drive does not exist.
std::string InstalledPath(const std::wstring& installerId, const wchar_t* fileName) {
  std::wstring location = ReadMachineString(UninstallKeyPath(installerId), kInstallLocation);
  // Without a folder the name alone would be looked up in the working folder.
  if (location.empty()) return {};
  // Appended as it stands: the installer keeps a trailing separator.
  return platform::ToLocalPath(codepage::WideToUtf8(location + fileName));
}

bool IsExistingFile(const std::string& path) {
  return !path.empty() && platform::FileExists(path) && !platform::DirectoryExists(path);
}

std::wstring DocumentsFolderLocked() {
  if (g_documentsFolder.empty()) g_documentsFolder = codepage::Utf8ToWide(platform::DocumentsDir());
  return g_documentsFolder;
}

}  // namespace

std::wstring UninstallKeyPath(const std::wstring& installerId) {
  std::wstring view = registry::IsWow64() ? L"Wow6432Node\\" : L"";
  return L"SOFTWARE\\" + view + L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + installerId +
         L"}_is1";
}

std::wstring ReadMachineString(const std::wstring& keyPath, const std::wstring& valueName) {
  std::optional<std::string> value =
      registry::ReadString(registry::Hive::LocalMachine, codepage::WideToUtf8(keyPath),
                           codepage::WideToUtf8(valueName), registry::View::Native);
  if (!value) return {};
  std::wstring text = codepage::Utf8ToWide(*value);
  return text.substr(0, text.find(L'\0'));  // stored data need not end at its terminator
}

std::wstring FindSuiteExecutable(const std::wstring& installerId) {
  std::string path = InstalledPath(installerId, kSuiteExecutable);
  return IsExistingFile(path) ? codepage::Utf8ToWide(path) : std::wstring(kUnknown);
}

bool FindSuiteFile(const std::wstring& installerId, std::wstring* path) {
  std::string found = InstalledPath(installerId, kSuiteFile);
  bool ok = IsExistingFile(found);
  *path = ok ? codepage::Utf8ToWide(found) : std::wstring();
  return ok;
}

std::wstring GetDocumentsFolder() {
  std::lock_guard lock(g_cacheMutex);
  return DocumentsFolderLocked();
}

std::wstring GetUserSettingPath() {
  std::wstring path;
  {
    std::lock_guard lock(g_cacheMutex);
    if (!g_userSettingPath.empty()) return g_userSettingPath;
    std::wstring documents = DocumentsFolderLocked();
    if (documents.empty()) return {};
    g_userSettingPath = documents + kSettingsBelowDocuments;
    path = g_userSettingPath;
  }
  // Outside the cache lock: the log has a lock of its own.
  AppendLog(kSettingPathLog + path);
  return path;
}

std::string GetProductVersionText(const std::wstring& path) {
  // Without version information only the first number is settled (-1); the
  // other three are 0.
  int parts[4] = {-1, 0, 0, 0};
  platform::FileVersionInfo info{};
  if (platform::ReadFileVersionInfo(codepage::WideToUtf8(path), &info)) {
    for (int i = 0; i < 4; ++i) parts[i] = info.product.part[i];
  }
  char text[128];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
  return text;
}

void ResetLocatorCachesForTests() {
  std::lock_guard lock(g_cacheMutex);
  g_documentsFolder.clear();
  g_userSettingPath.clear();
}

}  // namespace webbridge

#include "update/profile/document_path.h"

#include <optional>

#include "base/codepage.h"
#include "base/ini.h"
#include "platform/drives.h"
#include "platform/machine_root.h"
#include "platform/path_rules.h"
#include "platform/registry.h"
#include "update/base/update_log.h"
#include "update/profile/product_profile.h"

namespace update {
namespace {

namespace reg = platform::registry;

constexpr char kUserShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders\\";
constexpr char kProfileList[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
constexpr char kVolatileEnvironment[] = "Volatile Environment\\";
constexpr size_t kPathBuffer = 260;
constexpr size_t kDocumentPathBuffer = 1048;
// Names of the well-known system accounts ("S-1-5-18" ...) are this short.
constexpr size_t kSystemAccountNameMax = 20;

// A string value as a 260-byte buffer of the ANSI registry call takes it: a
// value longer in the system code page cannot be read at all. The value
// itself stays UTF-8, as every path does.
std::optional<std::string> ReadPathValue(reg::Hive hive, const std::string& key, const char* name,
                                         reg::View view = reg::View::Native) {
  std::optional<std::string> utf8 = reg::ReadString(hive, key, name, view);
  if (!utf8 || codepage::Utf8ToAcp(*utf8).size() + 1 > kPathBuffer) return std::nullopt;
  return utf8;
}

// Every `pair` becomes its first character, scanning left to right without overlap.
std::string ReducePairs(std::string_view s, std::string_view pair) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.substr(i, pair.size()) == pair) {
      out += pair.front();
      i += pair.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

std::string ReadDocumentPathFromRegistry() {
  if (!reg::KeyExists(reg::Hive::CurrentUser, kUserShellFolders)) {
    Log("ReadRegeditDocumentPath(),打开注册表失败");
    return "";
  }
  std::optional<std::string> personal = ReadPathValue(reg::Hive::CurrentUser, kUserShellFolders, "Personal");
  if (!personal) return "";
  if (personal->find("USERPROFILE") == std::string::npos) return *personal;

  // ProfileList is one key for 32- and 64-bit programs on Windows: read it
  // outside the Wow6432Node redirection.
  const reg::View profileView = reg::View::Wow64_64;
  if (!reg::KeyExists(reg::Hive::LocalMachine, kProfileList, profileView)) {
    Log("ReadRegeditDocumentPath(),打开注册表失败2");
    return *personal;
  }
  for (const std::string& name : reg::EnumSubKeys(reg::Hive::LocalMachine, kProfileList, profileView)) {
    if (name.size() <= kSystemAccountNameMax) continue;
    const std::string key = kProfileList + name;
    std::optional<uint32_t> refCount = reg::ReadDword(reg::Hive::LocalMachine, key, "RefCount", profileView);
    if (!refCount || *refCount == 0) continue;

    std::string image =
        ReadPathValue(reg::Hive::LocalMachine, key, "ProfileImagePath", profileView).value_or("");
    if (image.find("SystemDrive") != std::string::npos) {
      std::string homeDrive =
          ReadPathValue(reg::Hive::CurrentUser, kVolatileEnvironment, "HOMEDRIVE").value_or("");
      const size_t slash = image.find('\\');
      image = homeDrive + (slash == std::string::npos ? "" : image.substr(slash));
    }
    // "%USERPROFILE%" alone names the profile folder itself.
    const size_t slash = personal->find('\\');
    return image + (slash == std::string::npos ? "" : personal->substr(slash));
  }
  return *personal;
}

std::string ReduceDoubledSeparators(std::string path) {
  return ReducePairs(ReducePairs(path, "\\\\"), "//");
}

std::string ResolveDocumentsFolder(const std::string& productConfigFile) {
  std::string path;
  const std::string configured = ini::GetString(productConfigFile, "Pop", "DocumentPath", "", kDocumentPathBuffer);
  if (!configured.empty()) {
    path = configured;
    Log("通过配置文件读取我的文档路径");
  } else {
    Log("通过注册表读取我的文档路径");
    path = ReadDocumentPathFromRegistry();
  }
  path = platform::ToLocalPath(ReduceDoubledSeparators(std::move(path)));
  // No readable folder, a drive that maps nowhere or an unexpanded variable:
  // the suite's files would land relative to the working folder, so the
  // system's documents folder stands in.
  if (!platform::IsAbsolutePath(path)) {
    Log("我的文档路径无法使用，改用系统文档目录:", path);
    path = platform::DocumentsDir();
  }
  if (!path.empty() && path.back() != '/') path += '/';
  Log("我的文档位置:", path);
  return path;
}

}  // namespace update

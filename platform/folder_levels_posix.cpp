/*
 * POSIX forms of the per-system folder steps. mkdir followed by lstat classifies a single level
 * without following a link. std::filesystem makes every level or removes a whole tree, and lstat
 * then confirms that the name is gone.
 */
#include <errno.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/folder_levels_system.h"
#include "platform/system_error.h"

namespace platform {
namespace {

constexpr mode_t kFolderMode = 0755;

}  // namespace

LevelMade MakeFolderLevel(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), kFolderMode) == 0) return LevelMade::kMade;
  // errno is saved before lstat can overwrite it; only EEXIST goes on to be classified, and any
  // other code is reported as the failure.
  const int code = errno;
  struct stat st {};
  if (code != EEXIST || ::lstat(path.c_str(), &st) != 0) {
    *error = SystemErrorText(code);
    return LevelMade::kFailed;
  }
  return S_ISDIR(st.st_mode) ? LevelMade::kRealFolder : LevelMade::kNotAFolder;
}

bool MakeAllFolderLevels(const std::string& folder, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (std::filesystem::is_directory(folder, ec)) return true;
  *error = ec ? ec.message() : "exists and is not a folder";
  return false;
}

bool RemoveWhateverIsAt(const std::string& path, std::string* error) {
  // remove_all removes a link itself and never descends through one.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  struct stat st {};
  // Success needs both a remove_all without error and lstat reporting ENOENT, so a name that is
  // there again by the check fails with "it is still there".
  if (!ec && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
  *error = ec ? ec.message() : "it is still there";
  return false;
}

}  // namespace platform

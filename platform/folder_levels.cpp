#include "platform/folder_levels.h"

#include <errno.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/system_error.h"

namespace platform {
namespace {

constexpr mode_t kFolderMode = 0755;

}  // namespace

bool CreateFolderLevels(const std::string& folder, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (std::filesystem::is_directory(folder, ec)) return true;
  if (error) *error = ec ? ec.message() : "exists and is not a folder";
  return false;
}

bool CreateFolderLevelsBelow(const std::string& base, const std::string& relative, std::string* error) {
  std::string path = base;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) {
      path += '/';
      path.append(relative, start, end - start);
      if (::mkdir(path.c_str(), kFolderMode) != 0) {
        const int code = errno;
        struct stat st {};
        if (code != EEXIST || ::lstat(path.c_str(), &st) != 0) {
          if (error) *error = SystemErrorText(code);
          return false;
        }
        if (!S_ISDIR(st.st_mode)) {
          if (error) *error = "\"" + path.substr(base.size() + 1) + "\" exists and is not a folder";
          return false;
        }
      }
    }
    start = end + 1;
  }
  return true;
}

}  // namespace platform

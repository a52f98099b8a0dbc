#include "platform/folder_levels.h"

#include "platform/folder_levels_system.h"

namespace platform {

bool CreateFolderLevels(const std::string& folder, std::string* error) {
  std::string reason;
  if (MakeAllFolderLevels(folder, &reason)) return true;
  if (error) *error = reason;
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
      std::string reason;
      switch (MakeFolderLevel(path, &reason)) {
        case LevelMade::kMade:
        case LevelMade::kRealFolder:
          break;
        case LevelMade::kNotAFolder:
          if (error) *error = "\"" + path.substr(base.size() + 1) + "\" exists and is not a folder";
          return false;
        case LevelMade::kFailed:
          if (error) *error = reason;
          return false;
      }
    }
    start = end + 1;
  }
  return true;
}

}  // namespace platform

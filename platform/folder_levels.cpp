/*
 * Builds folder creation on the per-system steps from folder_levels_system.h. CreateFolderLevels
 * passes straight to MakeAllFolderLevels. CreateFolderLevelsBelow walks the relative path one
 * level at a time through MakeFolderLevel, so a level that is a file or a link is refused instead
 * of entered. CreateFreshFolder removes whatever is at the name, makes the parents, then requires
 * that it create the last level itself. The optional error text is written only on failure.
 */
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
    // Empty pieces from doubled, leading or trailing slashes are skipped: "a//b/" visits start 0
    // to 1 ("a"), the empty piece at 2, then 3 to 4 ("b"), and stops at start 5.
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

bool CreateFreshFolder(const std::string& folder, std::string* error) {
  std::string path = folder;
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const std::size_t slash = path.find_last_of("/\\");
  std::string reason;
  // After trailing separators are stripped, a name with no separator, or with its only one at the
  // start such as "/x", has no parent to make and is refused before anything is removed.
  if (slash == std::string::npos || slash == 0 || path.size() == slash + 1) {
    reason = "not a folder below another";
  } else if (!RemoveWhateverIsAt(path, &reason)) {
    reason = "what is there cannot be removed: " + reason;
  } else if (MakeAllFolderLevels(path.substr(0, slash), &reason)) {
    switch (MakeFolderLevel(path, &reason)) {
      case LevelMade::kMade:
        return true;
      case LevelMade::kRealFolder:
      case LevelMade::kNotAFolder:
        // An existing real folder counts as failure too, since whatever appeared after the removal
        // was not made by this call.
        reason = "something was put at its name again before it could be made";
        break;
      case LevelMade::kFailed:
        break;
    }
  }
  if (error) *error = path + ": " + reason;
  return false;
}

}  // namespace platform

#include "platform/folder_tree.h"

#include <filesystem>

namespace platform {

bool DeleteFolderTree(const std::string& folder) {
  namespace fs = std::filesystem;
  // "dir/" would resolve a link named dir to its target.
  std::string trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const fs::path path(trimmed);
  std::error_code ec;
  if (!path.is_absolute() || !fs::is_directory(fs::symlink_status(path, ec))) return false;
  fs::remove_all(path, ec);
  return !ec && !fs::exists(fs::symlink_status(path, ec));
}

}  // namespace platform

#pragma once
// Recursive deletes only where the updater keeps its own folders: a relative
// path, or one that climbs out with "..", would delete in whatever folder the
// process happens to be in.
#include <string>
#include <vector>

namespace update {

// True when `folder` is absolute, has no "." or ".." steps and lies strictly
// below one of `parents` (absolute folders).
bool IsFolderInside(const std::string& folder, const std::vector<std::string>& parents);

// Deletes `folder` with its contents when IsFolderInside holds; otherwise logs
// the refusal and deletes nothing. True when the folder is gone.
bool DeleteFolderInside(const std::string& folder, const std::vector<std::string>& parents);

}  // namespace update

#include "update/install/folder_guard.h"

#include <algorithm>

#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/path_rules.h"
#include "update/base/update_log.h"

namespace update {
namespace {

// The steps of an absolute path; false for a relative path or one with "."
// or ".." steps. A backslash separates steps too, as on Windows, wherever the
// path came from. Empty steps (doubled or trailing separators) are dropped.
bool PlainSteps(const std::string& path, std::vector<std::string>* steps) {
  if (!platform::IsAbsolutePath(path)) return false;
  steps->clear();
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    std::string step = path.substr(start, end - start);
    if (step == "." || step == "..") return false;
    if (!step.empty()) steps->push_back(std::move(step));
    start = end + 1;
  }
  return true;
}

}  // namespace

bool IsFolderInside(const std::string& folder, const std::vector<std::string>& parents) {
  std::vector<std::string> steps, parentSteps;
  if (!PlainSteps(folder, &steps)) return false;
  for (const std::string& parent : parents) {
    if (!PlainSteps(parent, &parentSteps) || parentSteps.size() >= steps.size()) continue;
    if (std::equal(parentSteps.begin(), parentSteps.end(), steps.begin())) return true;
  }
  return false;
}

bool DeleteFolderInside(const std::string& folder, const std::vector<std::string>& parents) {
  if (!IsFolderInside(folder, parents)) {
    Log("拒绝删除文件夹：", folder);
    return false;
  }
  platform::DeleteFolderTree(folder);
  return !platform::DirectoryExists(folder);
}

}  // namespace update

#include "platform/module_path.h"

#include <unistd.h>

#include <climits>

#include "platform/file_io.h"

namespace platform {

std::string ModuleFileName() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  std::string path(buf, static_cast<size_t>(n));
  // An update may replace the running file; the kernel then marks the old
  // inode, but the program's folder is still the one the new file sits in.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted) && !FileExists(path))
    path.resize(path.size() - kDeleted.size());
  return path;
}

std::string ModuleDir() {
  std::string path = ModuleFileName();
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

}  // namespace platform

/*
 * Finds the working folder with getcwd and builds absolute paths from it. "." and ".." steps are
 * resolved purely by text, so nothing is asked of the file system about whether a step exists or
 * is a link. An empty path gives the working folder itself.
 */
#include "platform/working_folder.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

std::string WorkingFolder() {
  // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles (256, 512, 1024,
  // ...) until the folder fits; any other error gives "".
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return WorkingFolder();
  std::string whole = path;
  if (path[0] != '/') {
    const std::string base = WorkingFolder();
    if (base.empty()) return "";
    whole = base + "/" + path;
  }
  // Noted before splitting, which loses it; a lone "/" is not counted, so "/" comes back as "/"
  // rather than "//".
  const bool trailing = whole.size() > 1 && whole.back() == '/';
  std::vector<std::string> parts;
  // Starting at 1 skips the leading '/'. Empty parts from "//" and "." parts are dropped, so
  // "/x//./y/../z" keeps only x and z and gives "/x/z".
  size_t start = 1;
  while (start <= whole.size()) {
    size_t end = whole.find('/', start);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." of the root is the root
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  // Every step was ".." or empty (e.g. "/a/.."), so the result is the root.
  if (out.empty()) return "/";
  return trailing ? out + "/" : out;
}

}  // namespace platform

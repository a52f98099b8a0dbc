/*
 * Implements file_tree.h on POSIX calls and std::filesystem. It lists a folder sorted by name,
 * creates nested folders, and copies a file's bytes over another in place, carrying over its
 * permission bits and times. It also renames files and deletes one file or a whole tree.
 */
#include "platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "platform/unique_fd.h"

namespace platform {

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  // closedir is the deleter, so the folder is closed on every return.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
  if (!dir) return false;
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = e->d_type == DT_DIR;
    // When the file system gives no type, lstat decides, so a link to a folder counts as no
    // folder.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = lstat((prefix + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back({std::move(name), isFolder});
  }
  // std::string's operator< compares bytes, so "B.txt" sorts before "a.txt".
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

bool CreateFolders(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The error from creating is ignored; the result comes from is_directory, so an existing folder
  // passes and a file at that path fails.
  return std::filesystem::is_directory(folder, ec);
}

bool CopyFileOver(const std::string& from, const std::string& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return false;
  struct stat st {};
  // fstat on the open descriptor describes the very file being copied.
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // O_TRUNC on a running program's file fails with ETXTBSY: the file is in use.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (!out) return false;
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, static_cast<size_t>(left), 0);
    // copy_file_range can refuse across file systems or on some file systems, and sendfile then
    // copies the same count.
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      n = ::sendfile(out.get(), in.get(), nullptr, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the source shrank under us
    left -= n;
  }
  ::fchmod(out.get(), st.st_mode & 07777);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.get(), times);
  return out.close();
}

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool DeleteFile(const std::string& path) {
  struct stat st {};
  // lstat, so a link is deleted as itself and a folder is refused.
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool DeleteFolderTree(const std::string& folder) {
  namespace fs = std::filesystem;
  // "dir/" would resolve a link named dir to its target.
  std::string trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const fs::path path(trimmed);
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a folder is refused.
  if (!path.is_absolute() || !fs::is_directory(fs::symlink_status(path, ec))) return false;
  fs::remove_all(path, ec);
  return !ec && !fs::exists(fs::symlink_status(path, ec));
}

}  // namespace platform

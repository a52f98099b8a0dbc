/*
 * POSIX forms of the file helpers. Reads loop to end of file, and writes loop through WriteAll
 * until every byte is taken; both retry calls cut short by signals. Atomic replacement writes a
 * temporary file beside the target, syncs it and renames it over the target. New private files
 * rely on O_EXCL with O_NOFOLLOW. FolderLock holds flock on the folder's descriptor for as long as
 * it lives.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace platform {
namespace {

std::string FolderOf(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path();
  // A bare name such as "a.ini" has no parent, so its folder is the working folder.
  return parent.empty() ? std::string(".") : parent.string();
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 from a non-empty write counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* out, int* error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (error) *error = errno;
    return false;
  }
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = errno;
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  std::string tmp = path + ".XXXXXX";
  // mkostemp replaces the XXXXXX with a unique suffix. The temporary stays in the target's folder,
  // so the rename below never crosses file systems.
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  // Keep the mode of the file being replaced; a new one gets the usual 0644.
  ::fchmod(fd.get(), ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  bool ok = WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  // The result of close is checked too, since a late write error can show up there. On any failure
  // the temporary is unlinked.
  ok = fd.close() && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

bool AppendToFile(const std::string& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd) return false;
  bool ok = WriteAll(fd.get(), bytes);
  return fd.close() && ok;
}

bool CreateNewPrivateFile(const std::string& path, std::string_view bytes, bool* existed) {
  if (existed) *existed = false;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    // O_CREAT with O_EXCL fails with EEXIST on any existing name, a dangling link included.
    if (existed) *existed = errno == EEXIST;
    return false;
  }
  bool ok = WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  ok = fd.close() && ok;
  // A partly written file is removed, so a file left at path always holds all the bytes.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

FolderLock::FolderLock(const std::string& fileInFolder)
    : fd_(::open(FolderOf(fileInFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_) return;
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      // Any other error drops the descriptor, so locked() reports false.
      fd_.reset();
      return;
    }
  }
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform

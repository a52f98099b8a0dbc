/*
 * Linux implementation of PositionalFile, adding the pinned read-only mode and OpenedPath. A
 * pinned open does not block and is kept only if fstat on the open descriptor shows a regular
 * file, so the check is made on the object actually opened, not on whatever the name leads to
 * later. OpenedPath names the descriptor through /proc, so it stays valid for as long as this
 * object keeps the descriptor open.
 */
#include "platform/positional_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

PositionalFile PositionalFile::Open(const std::string& path, Mode mode, int* error) {
  // Both read-only modes open with O_RDONLY, so writes through them fail.
  const bool reading = mode == Mode::ReadOnly || mode == Mode::ReadOnlyPinned;
  int flags = (reading ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (mode == Mode::CreateEmpty) flags |= O_CREAT | O_TRUNC;
  if (mode == Mode::OpenAlways) flags |= O_CREAT;
  // A FIFO put at the name must not hold the open.
  if (mode == Mode::ReadOnlyPinned) flags |= O_NONBLOCK | O_NOCTTY;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = errno;
    return PositionalFile();
  }
  // Wrapped before the type check, so the early return below closes the descriptor.
  PositionalFile file(fd);
  struct stat st {};
  // A folder opens read-only without error on Linux, so only this check refuses it.
  if (mode == Mode::ReadOnlyPinned && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    // If fstat failed, st stays zeroed, S_ISDIR is false and the error is EINVAL; a folder gives
    // EISDIR.
    if (error) *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return PositionalFile();
  }
  return file;
}

bool PositionalFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd_.get(), bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is taken as failure so the loop always makes progress.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::int64_t PositionalFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd_.get(), bytes + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

std::int64_t PositionalFile::Size() const {
  struct stat st {};
  if (!fd_ || ::fstat(fd_.get(), &st) != 0) return -1;
  return st.st_size;
}

std::string PositionalFile::OpenedPath() const {
  // Through our own pid, not "self": a program we start resolves it before
  // its exec, when its own descriptors are already closed.
  if (!fd_) return "";
  // For pid 4242 and descriptor 7 this gives "/proc/4242/fd/7".
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_.get());
}

bool PositionalFile::Truncate(std::uint64_t size) {
  int rc;
  do {
    // Retried only on EINTR; any other error returns false.
    rc = ::ftruncate(fd_.get(), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace platform

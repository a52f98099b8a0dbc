/*
 * POSIX implementation of PositionalFile: it opens by mode flags and reads and writes with pread
 * and pwrite, so no call moves a shared file position. Every system call is retried on EINTR, and
 * writes and reads loop over partial transfers. A failed open leaves an invalid object whose later
 * calls fail.
 */
#include "platform/positional_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

PositionalFile PositionalFile::Open(const std::string& path, Mode mode, int* error) {
  // Only ReadOnly opens read-only; every other mode asks for read and write.
  int flags = (mode == Mode::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (mode == Mode::CreateEmpty) flags |= O_CREAT | O_TRUNC;
  if (mode == Mode::OpenAlways) flags |= O_CREAT;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  // On failure the negative descriptor is still wrapped, giving an invalid object.
  if (fd < 0 && error) *error = errno;
  return PositionalFile(fd);
}

bool PositionalFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd_.get(), bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin without progress.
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
    // Each retry reads at offset plus what is already read, so a partial read resumes where it
    // stopped.
    ssize_t n = ::pread(fd_.get(), bytes + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of file: the count so far is returned, short of size.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

std::int64_t PositionalFile::Size() const {
  struct stat st {};
  // An invalid object reports -1 without calling fstat.
  if (!fd_ || ::fstat(fd_.get(), &st) != 0) return -1;
  return st.st_size;
}

bool PositionalFile::Truncate(std::uint64_t size) {
  int rc;
  do {
    rc = ::ftruncate(fd_.get(), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace platform

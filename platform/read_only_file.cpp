/*
 * Opens files read-only with POSIX calls and reads them at explicit offsets with pread, retrying
 * calls interrupted by signals.
 */
#include "platform/read_only_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform {

ReadOnlyFile ReadOnlyFile::Open(const std::string& path, std::string* error) {
  int fd;
  // A call interrupted by a signal (EINTR) is retried rather than reported as a failure.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = SystemErrorText(errno);
    return {};
  }
  struct stat st {};
  // Only regular files are accepted: a directory or device that open() accepted is closed again
  // and refused.
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = "not a regular file";
    return {};
  }
  return ReadOnlyFile(fd);
}

std::int64_t ReadOnlyFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
  char* bytes = static_cast<char*>(data);
  std::size_t got = 0;
  // pread may return fewer bytes than asked for, so the loop keeps reading at offset + got; 0
  // means end of file, so the count falls short only there.
  while (got < size) {
    ssize_t n = ::pread(fd_.get(), bytes + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

// -1 both for an invalid file and for a failing fstat.
std::int64_t ReadOnlyFile::Size() const {
  struct stat st {};
  if (!fd_ || ::fstat(fd_.get(), &st) != 0) return -1;
  return st.st_size;
}

std::string SystemErrorText(int error) {
  char buffer[256];
  // The GNU variant may answer a static text instead of filling the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform

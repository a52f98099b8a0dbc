/*
 * Stages a file on POSIX systems. Create makes a uniquely named hidden temporary in the target's
 * folder. Append writes bytes to it, and Commit sets mode and times on the open descriptor, closes
 * it and renames the temporary over the final path. A rename within one folder replaces the target
 * in one step, so the name holds either the old file or the whole new one. Any failure in Commit
 * discards the temporary.
 */
#include "platform/staged_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/system_error.h"

namespace platform {
namespace {

constexpr mode_t kDefaultMode = 0644;
constexpr mode_t kWriteBits = 0222;
constexpr mode_t kPermissionBits = 0777;  // never set-id or sticky bits from a source

// Uses the final name's folder so the rename never crosses file systems. For example, "a" gives
// ".", "/a" gives "/", and "d/a" gives "d".
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

timespec ToTimespec(const FileTime& t) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(t.seconds);
  // The modulo keeps tv_nsec below one second, as futimens requires.
  ts.tv_nsec = static_cast<long>(t.nanoseconds % 1000000000u);
  return ts;
}

}  // namespace

StagedFile StagedFile::Create(const std::string& path, std::string* error) {
  StagedFile file;
  // A short hidden name, so a final name near the length limit still fits.
  std::string temporary = FolderOf(path) + "/.~XXXXXX";
  // mkostemp replaces the six X's in place and creates the file exclusively. O_CLOEXEC keeps the
  // descriptor out of child processes.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = SystemErrorText(errno);
    return file;
  }
  file.fd_.reset(fd);
  file.path_ = path;
  file.temporary_ = std::move(temporary);
  return file;
}

void StagedFile::Discard() {
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool StagedFile::Append(const void* data, std::size_t size, std::string* error) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_.get(), bytes, size);
    // An interrupted write is retried, and a short write loops with the remainder.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = n < 0 ? SystemErrorText(errno) : "nothing written";
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool StagedFile::Commit(const FileAttributes& attributes, const FileTimes& times, std::string* error) {
  auto fail = [&](int code) {
    if (error) *error = SystemErrorText(code);
    Discard();
    return false;
  };
  if (!fd_) return fail(EBADF);
  // Example: permissions 04755 become 0755, and 0555 when read-only. With no permissions the file
  // gets 0644, or 0444 when read-only.
  mode_t mode = attributes.permissions ? (*attributes.permissions & kPermissionBits) : kDefaultMode;
  if (attributes.readOnly) mode &= ~kWriteBits;
  if (::fchmod(fd_.get(), mode) != 0) return fail(errno);
  if (times.modified) {
    // Access time comes first and modification time second, as futimens expects. A missing access
    // time takes the modification time.
    const timespec both[2] = {ToTimespec(times.accessed.value_or(*times.modified)),
                              ToTimespec(*times.modified)};
    if (::futimens(fd_.get(), both) != 0) return fail(errno);
  }
  // Closing before the rename lets a failed close, which can report a lost write, stop the commit.
  if (!fd_.close()) return fail(errno);
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return fail(errno);
  // Cleared so the destructor's Discard no longer unlinks that name.
  temporary_.clear();
  return true;
}

}  // namespace platform

/*
 * POSIX closing for UniqueFd: both reset and close hand the descriptor to close(2).
 */
#include "platform/unique_fd.h"

#include <unistd.h>

namespace platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd < 0 ? -1 : fd;
}

bool UniqueFd::close() {
  if (fd_ < 0) return false;
  return ::close(release()) == 0;
}

}  // namespace platform

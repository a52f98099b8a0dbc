// Here the descriptor is a kernel handle (platform/windows_handle.h).
#include "platform/unique_fd.h"
#include "platform/windows_handle.h"

namespace platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) CloseHandle(windows::ToHandle(fd_));
  fd_ = fd < 0 ? -1 : fd;
}

bool UniqueFd::close() {
  if (fd_ < 0) return false;
  return CloseHandle(windows::ToHandle(release())) != 0;
}

}  // namespace platform

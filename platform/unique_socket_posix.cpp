/*
 * On POSIX a socket is a file descriptor, so reset uses close.
 */
#include "platform/unique_socket.h"

#include <unistd.h>

namespace platform {

void UniqueSocket::reset(Native socket) {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
  socket_ = socket < 0 ? -1 : socket;
}

}  // namespace platform

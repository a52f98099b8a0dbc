#pragma once
// Process descriptors: they keep naming one process even after its id is
// reused, so a signal or a wait cannot reach a stranger.
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace platform {

// Direct system calls: this C library's <sys/pidfd.h> lacks C++ linkage.
inline UniqueFd OpenPidfd(int pid) { return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))); }
inline int SignalPidfd(int pidfd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace platform

#include "platform/file_blocks.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/unique_fd.h"

namespace platform {

BlockRead ReadFileBlocks(const std::string& path, std::size_t blockSize,
                         const std::function<bool(const char*, std::size_t)>& onBlock) {
  // Non-blocking, so a named pipe without a writer cannot hold the open; the
  // type is checked on the descriptor itself, so nothing can be swapped in
  // between a check and the open.
  UniqueFd fd;
  do {
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  } while (!fd && errno == EINTR);
  if (!fd) return BlockRead::kOpenFailed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return BlockRead::kOpenFailed;
  if (!S_ISREG(st.st_mode)) return BlockRead::kNotRegular;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  std::vector<char> block(blockSize > 0 ? blockSize : 1);
  for (;;) {
    std::size_t filled = 0;
    while (filled < block.size()) {
      ssize_t n = ::read(fd.get(), block.data() + filled, block.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return BlockRead::kReadFailed;
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (filled > 0 && !onBlock(block.data(), filled)) return BlockRead::kStopped;
    if (filled < block.size()) return BlockRead::kDone;
  }
}

}  // namespace platform

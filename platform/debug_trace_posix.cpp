#include "platform/debug_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/unique_fd.h"

namespace platform {
namespace {

std::mutex g_traceLock;

void WriteLine(int fd, const std::string& line) {
  // One write per line: O_APPEND makes it land whole even between processes.
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void OutputDebugString(std::string_view message) {
  const char* target = std::getenv("LUMITRACK_DEBUG_TRACE");
  if (!target || !*target) return;
  std::string line(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::string_view where = target;
  std::lock_guard<std::mutex> g(g_traceLock);
  if (where == "1" || where == "stderr") {
    WriteLine(STDERR_FILENO, line);
    return;
  }
  UniqueFd fd(::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return;  // a trace must never disturb the program
  WriteLine(fd.get(), line);
}

}  // namespace platform

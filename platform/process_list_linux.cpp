#include "platform/process.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/file_io.h"
#include "platform/machine_root.h"
#include "platform/pidfd_linux.h"
#include "platform/process_list_native.h"

namespace platform {
namespace {

// The executable of a process, or "" when it cannot be read (another user's
// process, a kernel thread, a process that just ended).
std::string ReadExePath(int pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // A replaced executable is reported with this suffix; the program is still
  // the one installed under the old path, which is what callers match on.
  static const std::string kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() &&
      buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    struct stat st;
    if (lstat(buf.c_str(), &st) != 0) buf.resize(buf.size() - kDeleted.size());
  }
  return buf;
}

}  // namespace

namespace native {

// The machine root a process was started with ("" for the real machine), or
// nullopt when its environment cannot be read.
std::optional<std::string> MachineRootOfProcess(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string environment;
  if (!ReadWholeFile(dir + "/environ", &environment)) return std::nullopt;
  static const std::string kVariable = std::string(kMachineRootVariable) + "=";
  for (size_t start = 0; start < environment.size();) {
    size_t end = environment.find('\0', start);
    if (end == std::string::npos) end = environment.size();
    if (environment.compare(start, kVariable.size(), kVariable) == 0) {
      std::string value = environment.substr(start + kVariable.size(), end - start - kVariable.size());
      std::error_code ec;
      std::string cwd = std::filesystem::read_symlink(dir + "/cwd", ec).string();
      return MachineRootOf(value, cwd);
    }
    start = end + 1;
  }
  return std::string();
}

UniqueFd PinProcess(int pid) { return OpenPidfd(pid); }

std::string ImagePathOfPinned(int pid, const UniqueFd& /*pinned*/) { return ReadExePath(pid); }

bool KillPinned(const UniqueFd& pinned) { return SignalPidfd(pinned.get(), SIGKILL) == 0; }

void WaitForEnd(const UniqueFd& pinned, int timeoutMs) {
  pollfd p{pinned.get(), POLLIN, 0};
  poll(&p, 1, timeoutMs);
}

}  // namespace native

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), &closedir);
  if (!proc) return list;
  while (dirent* e = readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    list.push_back({static_cast<int>(pid), ReadExePath(static_cast<int>(pid))});
  }
  return list;
}

}  // namespace platform

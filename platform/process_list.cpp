/*
 * Narrows the system's process list to processes of this machine root, and ends processes by
 * executable file name. Each match is pinned through the native layer, its image path is read
 * again through the pin, and only then is it killed, so a reused id never redirects the kill. The
 * pins are held until one shared wait ends.
 */
#include <algorithm>
#include <chrono>
#include <optional>

#include "common/text/ascii.h"
#include "platform/machine_root.h"
#include "platform/process.h"
#include "platform/process_list_native.h"

namespace platform {
namespace {

// How long EndProcessesByImageName waits for the processes it ended to be gone.
constexpr std::chrono::milliseconds kEndWait{5000};

// Splits on '/' only: "/usr/bin/tool" gives "tool", and a path without '/' is returned whole.
std::string FileNameOf(const std::string& path) {
  const size_t separator = path.rfind('/');
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

std::vector<ProcessEntry> ListProcessesOfThisMachine() {
  std::vector<ProcessEntry> list = ListProcesses();
  const std::string& ours = MachineRoot();
  // With no machine root of our own, nothing is filtered.
  if (ours.empty()) return list;
  const int self = CurrentProcessId();
  std::erase_if(list, [&](const ProcessEntry& entry) {
    // Our own process is kept even if its environment cannot be read.
    if (entry.pid == self) return false;
    std::optional<std::string> theirs = native::MachineRootOfProcess(entry.pid);
    // A process whose environment cannot be read is dropped, as is one with a different root.
    return !theirs || *theirs != ours;
  });
  return list;
}

// Returns how many processes were killed, whether or not they were gone by the deadline.
int EndProcessesByImageName(const std::string& imageName) {
  if (imageName.empty()) return 0;
  const int self = CurrentProcessId();
  std::vector<UniqueFd> ended;  // held until they are gone
  for (const ProcessEntry& entry : ListProcessesOfThisMachine()) {
    if (entry.pid == self || entry.exePath.empty()) continue;
    if (!str::EqualsIgnoreAsciiCase(FileNameOf(entry.exePath), imageName)) continue;
    UniqueFd process = native::PinProcess(entry.pid);
    if (!process) continue;
    // The handle pins the process; make sure the id was not reused since the listing.
    if (native::ImagePathOfPinned(entry.pid, process) != entry.exePath || !native::KillPinned(process)) continue;
    ended.push_back(std::move(process));
  }
  // One deadline covers all waits: if the first wait takes 3 s, the next gets at most 2 s, and
  // once the deadline passes the rest are not waited for.
  const auto deadline = std::chrono::steady_clock::now() + kEndWait;
  for (const UniqueFd& process : ended) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() > 0) native::WaitForEnd(process, static_cast<int>(left.count()));
  }
  return static_cast<int>(ended.size());
}

}  // namespace platform

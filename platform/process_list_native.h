#pragma once
// What each system gives the process list (process_list.cpp): reading
// another process, and holding one so that ending it cannot hit a process
// that took over its id.
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace platform::native {

// The machine root a process was started with ("" for the real machine), or
// nullopt when its environment cannot be read.
std::optional<std::string> MachineRootOfProcess(int pid);

// A handle that keeps naming the process with this id; empty when it cannot
// be opened.
UniqueFd PinProcess(int pid);

// The executable of the pinned process, "" when the system will not say.
std::string ImagePathOfPinned(int pid, const UniqueFd& pinned);

// Ends the pinned process at once; false when the system refused.
bool KillPinned(const UniqueFd& pinned);

// Waits up to timeoutMs for the pinned process to be gone.
void WaitForEnd(const UniqueFd& pinned, int timeoutMs);

}  // namespace platform::native

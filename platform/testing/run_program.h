#pragma once
// Runs a helper program to its end for a test, with its arguments passed as
// they are: no shell sees them, so no name needs quoting.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"

namespace platform::testing {

inline constexpr int kProgramDidNotRun = -1;

// The program's exit code; kProgramDidNotRun (with the reason in *error)
// when it cannot start or has not ended within timeoutMs, after which it is
// ended.
inline int RunProgram(const std::string& program, const std::vector<std::string>& args,
                      std::string* error = nullptr, uint32_t timeoutMs = 60000) {
  std::string why;
  auto process = StartProcess(program, JoinCommandLine(args), "", ShowWindow::Hidden, &why);
  if (!process) {
    if (error) *error = "cannot start " + program + ": " + why;
    return kProgramDidNotRun;
  }
  if (!process->Wait(timeoutMs)) {
    process->Terminate(1);
    process->Wait(kInfinite);
    if (error) *error = program + " did not end within " + std::to_string(timeoutMs) + " ms";
    return kProgramDidNotRun;
  }
  return static_cast<int>(process->ExitCode());
}

}  // namespace platform::testing

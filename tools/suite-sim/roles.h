#pragma once
// The programs suite-sim plays. Each answers the process exit code.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_messages.h"
#include "tools/suite-sim/control.h"
#include "tools/suite-sim/editions.h"
#include "tools/suite-sim/record.h"

namespace suite_sim {

// The updater's messages the suite's programs take part in.
inline constexpr std::uint32_t kUpdateCommand = platform::WM_USER + 315;       // UM_UPDATE_COMMAND
inline constexpr std::uint32_t kSuiteVersionWritten = platform::WM_USER + 340; // UM_SUITE_VERSION_WRITTEN
inline constexpr std::uintptr_t kUpdatingNotice = 1399;                        // CMD_UPDATING_NOTICE
inline constexpr const char* kUpdaterWindowClass = "UpdateSDF14D1F756S1F7A81";

inline constexpr unsigned kPollMs = 100;

struct Invocation {
  std::string program;  // file name it runs under
  std::string path;     // full path of the executable
  ProgramKind kind;
  std::vector<std::string> args;  // without the program
  Control control;
  Recorder& record;
  int& argc;
  char** argv;
};

int RunMainProgram(Invocation& run);
int RunDeviceService(Invocation& run);
// Feedback, device-notice and phone-interface programs, and the launcher:
// they wait for their close signal (if any) or their run time.
int RunWaitingProgram(Invocation& run);
// Setup, update_before/after, package installer, new generation, uninstaller.
int RunOneShotProgram(Invocation& run);

// Polls every kPollMs until `reason()` answers a non-empty reason to end or
// `runMs` passed (reason "closing: run time over"); no limit when runMs is
// unset. Answers the reason.
std::string WaitUntil(const std::function<std::string()>& reason, std::optional<int> runMs);

// Records "exit" and answers the exit code.
int Exit(Invocation& run, int code);

}  // namespace suite_sim

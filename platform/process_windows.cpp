// Starting and waiting for processes: the first part of the Windows back end
// of platform/process.h. The Process holds the process handle, so its exit
// code stays readable after it ends and its id cannot be reused meanwhile.
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "platform/command_line.h"
#include "platform/process.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

// Maps ShowWindow to the SW_ show commands; any value not listed opens normally.
WORD ShowCommandOf(ShowWindow show) {
  switch (show) {
    case ShowWindow::Hidden: return SW_HIDE;
    case ShowWindow::Minimized: return SW_SHOWMINNOACTIVE;
    case ShowWindow::Maximized: return SW_SHOWMAXIMIZED;
    default: return SW_SHOWNORMAL;
  }
}

}  // namespace

class ProcessLauncher {
 public:
  static std::unique_ptr<Process> Start(const std::string& exePath, const std::string& arguments,
                                        const std::string& workDir, ShowWindow show, std::string* error) {
    std::wstring application, commandLine, folder;
    // The command line is passed as given, after the program's own name.
    const std::string line = QuoteArgument(exePath) + (arguments.empty() ? "" : " " + arguments);
    // All three strings are converted before anything is started, so text that is not UTF-8 fails
    // with its own message.
    if (!windows::Utf8ToWide(exePath, &application) || !windows::Utf8ToWide(line, &commandLine) ||
        !windows::Utf8ToWide(workDir, &folder)) {
      if (error) *error = "cannot start " + exePath + ": a name or argument is not valid UTF-8";
      return nullptr;
    }
    // The work folder is checked first, so a missing folder gets a clearer error than
    // CreateProcessW would give.
    if (!workDir.empty() && !DirectoryExists(workDir)) {
      if (error) *error = "work folder not found: " + workDir;
      return nullptr;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without STARTF_USESHOWWINDOW, wShowWindow would be ignored.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = ShowCommandOf(show);
    PROCESS_INFORMATION info{};
    // No handles are inherited, and the null environment passes this process's environment to the
    // child.
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        nullptr, workDir.empty() ? nullptr : folder.c_str(), &startup, &info)) {
      if (error) *error = "cannot start " + exePath + ": " + windows::ErrorText(GetLastError());
      return nullptr;
    }
    // Only the process handle is kept; the thread handle would otherwise stay open.
    CloseHandle(info.hThread);
    return std::unique_ptr<Process>(
        new Process(static_cast<int>(info.dwProcessId), UniqueFd(windows::FromHandle(info.hProcess))));
  }

 private:
  static bool DirectoryExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(windows::WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
};

Process::Process(int pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

Process::~Process() = default;

bool Process::Wait(uint32_t timeoutMs) {
  // kInfinite maps to INFINITE; the result is true only when the process has ended, not on a
  // timeout or failure.
  return WaitForSingleObject(windows::ToHandle(pidfd_.get()), timeoutMs == kInfinite ? INFINITE : timeoutMs) ==
         WAIT_OBJECT_0;
}

uint32_t Process::ExitCode() {
  DWORD code = kStillActive;
  // 0xFFFFFFFF is returned when the handle cannot be queried; while the process runs, the system
  // reports STILL_ACTIVE.
  if (!GetExitCodeProcess(windows::ToHandle(pidfd_.get()), &code)) return 0xFFFFFFFFu;
  return code;
}

bool Process::Terminate(uint32_t exitCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  const HANDLE handle = windows::ToHandle(pidfd_.get());
  // An ended process is not terminated again, so false is returned and its real exit code
  // survives.
  if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) return false;
  return TerminateProcess(handle, exitCode) != 0;
}

std::unique_ptr<Process> StartProcess(const std::string& exePath, const std::string& arguments,
                                      const std::string& workDir, ShowWindow show, std::string* error) {
  return ProcessLauncher::Start(exePath, arguments, workDir, show, error);
}

int CurrentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

void ExitProcessNow(uint32_t code) {
  // C++ streams first, then every C stream, because TerminateProcess ends the process without
  // running the runtime's exit cleanup.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);  // not reached
}

}  // namespace platform

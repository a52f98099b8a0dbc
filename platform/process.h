#pragma once
// Starting, waiting for, listing and ending processes, with the answers the
// Windows process calls give (exit code 259 while running, ShellExecute's
// small error numbers).
//
// The suite's programs are stood in for by copies of one binary under several
// names ("Setup.exe", "Zuze.exe"). They must be real copies: the kernel reports
// a process's executable with symlinks resolved, so a symlink would be listed
// and matched under the name of its target.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/positional_file.h"
#include "platform/unique_fd.h"

namespace platform {

// How a started program's window should appear; there is no window to place
// here, so it is accepted and ignored.
enum class ShowWindow { Hidden, Normal, Minimized, Maximized };

inline constexpr uint32_t kStillActive = 259;        // exit code of a running process
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;   // wait without limit

class Process;

// What a started program gets besides its command line.
struct StartOptions {
  // "NAME=value" entries that replace or extend this process's environment.
  std::vector<std::string> environment;
  // Its standard input and output become pipes that the Process holds
  // (WriteInput, ReadOutput); without them it shares ours.
  bool pipeStandardStreams = false;
  // With the pipes: its standard error joins its output.
  bool errorsToOutput = false;
  // The program's file, opened (ReadOnlyPinned) and checked by the caller:
  // the program is started from it (its OpenedPath), so a file put at
  // exePath after the check is not what runs. exePath stays its argv[0].
  const PositionalFile* image = nullptr;
};

// Starts exePath with the arguments split from a Windows command line
// (see command_line.h); argv[0] is exePath. workDir "" keeps ours. Open file
// descriptors are not inherited. Null, with a message in *error, when the
// program cannot be started (missing, not executable, bad work folder).
std::unique_ptr<Process> StartProcess(const std::string& exePath, const std::string& arguments,
                                      const std::string& workDir, ShowWindow show,
                                      std::string* error = nullptr);
std::unique_ptr<Process> StartProcess(const std::string& exePath, const std::string& arguments,
                                      const std::string& workDir, ShowWindow show, const StartOptions& options,
                                      std::string* error = nullptr);

class Process {
 public:
  ~Process();  // does not end the process; a child still running is reaped later
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }

  // True once the process has ended (within timeoutMs; kInfinite = no limit).
  bool Wait(uint32_t timeoutMs);

  // kStillActive while running; then the exit status (0..255 on this
  // system), 128+signal for a process ended by a signal, or the code given
  // to Terminate; 0xFFFFFFFF if the host program let the status be discarded.
  uint32_t ExitCode();

  // Ends the process at once (SIGKILL); ExitCode then answers exitCode.
  // False when it had already ended.
  bool Terminate(uint32_t exitCode);

  // Its piped standard streams (StartOptions::pipeStandardStreams).
  // Writes all of `bytes` to its input; false without a pipe or when the
  // program no longer reads it.
  bool WriteInput(std::string_view bytes);
  // Closes its input, so the program reads the end of it.
  void CloseInput();
  // Up to `size` bytes of its output: the count, 0 at the end of the output
  // (or without a pipe), kNoOutputYet when nothing came within timeoutMs.
  static constexpr int kNoOutputYet = -1;
  int ReadOutput(char* buffer, size_t size, uint32_t timeoutMs);

 private:
  friend class ProcessLauncher;
  Process(int pid, UniqueFd pidfd);
  bool Reap();  // collects the exit status if the process has ended; never blocks

  const int pid_;
  UniqueFd pidfd_;  // empty when the kernel gave none; waits then poll
  UniqueFd input_, output_;  // our ends of its piped standard streams
  std::mutex mutex_;  // Terminate may come from another thread (TerminateProcessById)
  bool ended_ = false;
  bool terminateRequested_ = false;
  uint32_t terminateCode_ = 0;
  uint32_t exitCode_ = kStillActive;
};

// ShellExecute's answers.
inline constexpr int kShellFileNotFound = 2;
inline constexpr int kShellPathNotFound = 3;
inline constexpr int kShellAccessDenied = 5;
inline constexpr int kShellOutOfMemory = 8;
inline constexpr int kShellBadFormat = 11;
inline constexpr int kShellNoAssociation = 31;
inline constexpr int kShellStarted = 42;  // any value above 32 means started

// Opens a file the way the desktop shell would: an executable file is started
// with params (a Windows command line) in dir ("" = ours); a program file
// (".exe", ".com", ".bat", ".cmd") that this system cannot execute is
// kShellBadFormat and nothing starts; any other file or a folder is handed to
// xdg-open. Answers kShellStarted, or kShellFileNotFound
// (no such file), kShellPathNotFound (its folder is missing), kShellAccessDenied,
// kShellBadFormat (not a program this system can run), kShellNoAssociation
// (no xdg-open), kShellOutOfMemory (any other start failure). The started
// process is not waited for; it is reaped in the background.
int ShellOpen(const std::string& file, const std::string& params, const std::string& dir,
              ShowWindow show);

// Opens a web address with the desktop's browser (xdg-open, given the address
// as its one argument; no shell sees it). Answers kShellStarted,
// kShellNoAssociation (no xdg-open) or kShellFileNotFound (empty address).
int OpenUrl(const std::string& url);

struct ProcessEntry {
  int pid;
  std::string exePath;  // empty when the process cannot be inspected
};

// Every process of the machine, with its executable's path as the kernel
// reports it (a replaced or deleted executable keeps its old path).
std::vector<ProcessEntry> ListProcesses();

// The processes of this machine: with a machine root set, only those started
// with the same root (tests and stand-ins of different roots never see each
// other); without one, every process.
std::vector<ProcessEntry> ListProcessesOfThisMachine();

// Ends a process at once. Ends a child started by StartProcess with that exit
// code; for other processes the code cannot be passed on. False for pid <= 0.
bool TerminateProcessById(int pid, uint32_t exitCode);

// Ends every process whose executable's file name equals imageName, ignoring
// ASCII case ("taskkill /im <name> /f"), among the processes of this machine
// (ListProcessesOfThisMachine); never the calling process. Waits
// briefly for them to be gone and answers how many it ended.
int EndProcessesByImageName(const std::string& imageName);

int CurrentProcessId();

// Flushes standard output streams and ends the process without running
// destructors or exit handlers. The system keeps only the low 8 bits of code.
[[noreturn]] void ExitProcessNow(uint32_t code);

}  // namespace platform

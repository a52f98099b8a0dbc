#pragma once
// A helper program run by a test: its standard input and output are pipes,
// and it is ended and waited for when the object goes away.
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform::testing {

class ChildProcess {
 public:
  enum class Errors { kInherited, kInOutput };
  // What Wait answers for a child that Terminate ended.
  static constexpr int kTerminatedExitCode = 137;

  // `env` entries ("NAME=value") replace or extend the test's environment.
  // Standard error stays the test's unless it is read with the output.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, Errors errors = Errors::kInherited);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  int pid() const { return process_ ? process_->pid() : -1; }
  // One line without its line end; false at end of output or after timeoutMs.
  bool ReadLine(std::string* line, int timeoutMs = 10000);
  bool WriteLine(const std::string& line);
  void CloseInput();
  // Asks it to end through its own exit path (a termination request).
  void RequestStop();
  // Ends it at once.
  void Terminate();
  // For callers that name a signal: 9 (kill) ends it at once, any other asks
  // it to stop.
  void Kill(int signal);
  // Waits for the end; its exit code, kTerminatedExitCode after Terminate,
  // -1 when it never started.
  int Wait();

 private:
  std::unique_ptr<Process> process_;
  std::string buffered_;
};

// A machine root other than the test's own, unique to this test process.
std::string OtherMachineRoot(const std::string& name);

}  // namespace platform::testing

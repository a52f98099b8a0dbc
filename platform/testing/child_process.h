#pragma once
// A helper program run by a test: its standard input and output are pipes,
// and it is killed and reaped when the object goes away.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace platform::testing {

class ChildProcess {
 public:
  // `env` entries ("NAME=value") replace or extend the test's environment.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // One line without its line end; false at end of output or after the wait.
  bool ReadLine(std::string* line, int timeoutMs = 10000);
  bool WriteLine(const std::string& line);
  void CloseInput();
  void Kill(int signal);
  // Exit code, or -signal when it was killed.
  int Wait();

 private:
  pid_t pid_ = -1;
  UniqueFd in_;
  UniqueFd out_;
  std::string buffered_;
  bool reaped_ = false;
  int status_ = 0;
};

// A machine root other than the test's own, unique to this test process.
std::string OtherMachineRoot(const std::string& name);

}  // namespace platform::testing

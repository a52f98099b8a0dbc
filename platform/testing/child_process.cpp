/*
 * Runs a helper program with piped standard streams and ends it when the object goes away.
 * ReadLine collects output in buffered_ and hands it out a line at a time until a deadline.
 * RequestStop sends a termination request, while Terminate ends the child at once with
 * kTerminatedExitCode. Kill maps a signal number onto one of these two. The destructor terminates
 * a child that is still running before waiting, so a test that fails early cannot hang on it.
 */
#include "platform/testing/child_process.h"

#include <chrono>

#include "platform/command_line.h"
#include "platform/machine_root.h"
#include "platform/termination.h"

namespace platform::testing {
namespace {

// Kill treats only this number as an immediate end.
constexpr int kKillSignal = 9;

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, Errors errors) {
  StartOptions options;
  options.environment = env;
  options.pipeStandardStreams = true;
  options.errorsToOutput = errors == Errors::kInOutput;
  process_ = StartProcess(program, JoinCommandLine(args), "", ShowWindow::Hidden, options);
}

ChildProcess::~ChildProcess() {
  // Wait(0) only polls; a child still running is ended first so the Wait below returns.
  if (process_ && !process_->Wait(0)) Terminate();
  Wait();
}

bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      // A helper's text-mode output on Windows ends its lines with "\r\n".
      const auto end = nl > 0 && buffered_[nl - 1] == '\r' ? nl - 1 : nl;
      *line = buffered_.substr(0, end);
      // Drops the line and its "\n"; for "ok\r\nmore" the line is "ok" and "more" stays buffered.
      buffered_.erase(0, nl + 1);
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Checked each round, so output arriving without a line end cannot stretch the wait past
    // timeoutMs.
    if (left <= 0 || !process_) return false;
    char buffer[4096];
    // Only the time left is given, so one read cannot overrun the deadline; a partial line stays
    // buffered for the next call.
    const int n = process_->ReadOutput(buffer, sizeof buffer, static_cast<uint32_t>(left));
    if (n <= 0) return false;  // the end of its output, or the time is up
    buffered_.append(buffer, static_cast<size_t>(n));
  }
}

bool ChildProcess::WriteLine(const std::string& line) { return process_ && process_->WriteInput(line + "\n"); }

void ChildProcess::CloseInput() {
  if (process_) process_->CloseInput();
}

void ChildProcess::RequestStop() {
  if (process_) RequestTermination(process_->pid());
}

void ChildProcess::Terminate() {
  if (process_) process_->Terminate(kTerminatedExitCode);
}

void ChildProcess::Kill(int signal) {
  if (signal == kKillSignal) {
    Terminate();
  } else {
    RequestStop();
  }
}

int ChildProcess::Wait() {
  if (!process_) return -1;
  process_->Wait(kInfinite);
  // Blocks until the child ends, so the exit code read here is final.
  return static_cast<int>(process_->ExitCode());
}

// With root "/r", name "peer" and process id 42 this gives "/r-peer-42".
std::string OtherMachineRoot(const std::string& name) {
  // Only its spelling scopes names; the folder need not exist.
  return MachineRoot() + "-" + name + "-" + std::to_string(CurrentProcessId());
}

}  // namespace platform::testing

/*
 * Runs the programs that wait. The device service marks itself as running with one named mutex per
 * program name and treats a second mutex as a request to quit. The feedback, device-notice,
 * phone-interface and launcher programs wait for their close mutex or their run time. WaitUntil
 * polls a reason function, WhenMutexAppears builds such a function from a mutex name, and every
 * run ends through Exit, which records the exit line.
 */
#include <chrono>
#include <thread>

#include "platform/module_path.h"
#include "platform/named_mutex.h"
#include "tools/suite-sim/roles.h"

namespace suite_sim {

namespace {

// How long "-u" waits for the running service before it gives up, so that
// an updater waiting on it without limit is not held forever.
constexpr int kQuitWaitMs = 5000;

std::string ServiceMutex(const std::string& program) { return "SuiteSimServiceRunning_" + program; }
std::string QuitMutex(const std::string& program) { return "SuiteSimServiceQuit_" + program; }

bool IsQuitSwitch(const std::string& arg) { return arg == "-u" || arg == "-U"; }

// A close signal given by a mutex appearing; recorded once when ignored.
std::function<std::string()> WhenMutexAppears(Invocation& run, const std::string& name,
                                              const std::string& what) {
  // Captures run by reference, so the Invocation must outlive the function. ignoredOnce keeps the
  // ignoring event to one line however many polls see the mutex, and an empty name never signals.
  return [&run, name, what, ignoredOnce = false]() mutable -> std::string {
    if (name.empty() || !platform::NamedMutex::Exists(name)) return "";
    if (!run.control.ignoreCloseMutex) return "closing: " + what;
    if (!ignoredOnce) run.record.Event("ignoring: " + what);
    ignoredOnce = true;
    return "";
  };
}

int AskServiceToQuit(Invocation& run) {
  const std::string running = ServiceMutex(run.program);
  if (!platform::NamedMutex::Exists(running)) {
    run.record.Event("service not running");
    return Exit(run, run.control.exitCode);
  }
  bool existed = false;
  // The quit mutex stays held in quit until this function returns, so the service sees the request
  // for the whole wait.
  auto quit = platform::NamedMutex::Create(QuitMutex(run.program), true, &existed);
  run.record.Event("asked service to quit");
  std::string outcome = WaitUntil(
      [&]() -> std::string { return platform::NamedMutex::Exists(running) ? "" : "service quit"; },
      kQuitWaitMs);
  run.record.Event(outcome == "service quit" ? outcome : "service did not quit");
  return Exit(run, run.control.exitCode);
}

}  // namespace

std::string WaitUntil(const std::function<std::string()>& reason, std::optional<int> runMs) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  while (true) {
    // The reason is checked before the time, so with runMs 0 one check is made and there is no
    // sleep.
    if (std::string why = reason(); !why.empty()) return why;
    if (runMs && clock::now() - start >= std::chrono::milliseconds(*runMs)) return "closing: run time over";
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

int Exit(Invocation& run, int code) {
  run.record.Event("exit", {}, {{"exitCode", code}});
  return code;
}

int RunDeviceService(Invocation& run) {
  for (const std::string& arg : run.args)
    if (IsQuitSwitch(arg)) return AskServiceToQuit(run);

  bool existed = false;
  // running holds the mutex for the whole wait; existed means another instance already owns it.
  auto running = platform::NamedMutex::Create(ServiceMutex(run.program), true, &existed);
  if (!running || existed) {
    run.record.Event("already running");
    return Exit(run, run.control.exitCode);
  }
  std::string why = WaitUntil(WhenMutexAppears(run, QuitMutex(run.program), "quit request"), run.control.runMs);
  run.record.Event(why);
  return Exit(run, run.control.exitCode);
}

int RunWaitingProgram(Invocation& run) {
  std::function<std::string()> signal = [] { return std::string(); };
  std::optional<int> runMs = run.control.runMs;
  if (run.kind.role == Role::Feedback)
    signal = WhenMutexAppears(run, run.kind.edition->feedbackCloseMutex, "close-feedback mutex");
  // A launcher without RunMs ends at once.
  if (run.kind.role == Role::Launcher && !runMs) runMs = 0;
  std::string why = WaitUntil(signal, runMs);
  // With runMs 0 no closing line is written, only exit. An unset runMs compares unequal to 0, so
  // its reason is recorded.
  if (runMs != 0) run.record.Event(why);
  return Exit(run, run.control.exitCode);
}

}  // namespace suite_sim

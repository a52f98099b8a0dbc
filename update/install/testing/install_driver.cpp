// Plays the updater's install steps from the folder it lies in, which stands
// for the suite's install folder (the updater's own folder), so tests can run
// them as a separate process, watch them, and kill them.
//
//   install_driver shutdown [--fast]
//   install_driver incremental <source folder> <version> [--fast]
//   install_driver recover
//
// --fast shortens the waits for tests; the steps and their order stay.
// Exit code: 0 done (copy succeeded, folder consistent), 1 failed, 2 bad use.
#include <cstring>
#include <iostream>
#include <string>

#include "platform/named_mutex.h"
#include "update/base/update_log.h"
#include "update/config/product_editions.h"
#include "update/install/incremental_update.h"
#include "update/install/install_recovery.h"
#include "update/install/process_control.h"

namespace {

constexpr char kFeedbackExe[] = "Feedback.exe";

int Usage() {
  std::cerr << "usage: install_driver shutdown [--fast] | incremental <source folder> <version> [--fast] | recover\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace update;
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const bool fast = argc > 2 && std::strcmp(argv[argc - 1], "--fast") == 0;
  const std::string installFolder = GetAppDir();
  const Edition& edition = DetectEdition(installFolder);

  ShutdownTimings shutdown;
  CopyTimings copy;
  if (fast) {
    shutdown = {.feedbackHoldMs = 300, .closeSettleMs = 100, .closePollMs = 50, .closeLimitMs = 1500,
                .afterKillMs = 50};
    copy = {.retryMs = 20, .secondTryPauseMs = 50};
  }
  SuiteProcessControl processes(SuiteNamesOf(edition, kFeedbackExe, installFolder), shutdown);

  if (command == "shutdown") {
    processes.RunShutdownSequence("");
    return 0;
  }
  if (command == "recover") return RecoverInterruptedInstall(installFolder) ? 0 : 1;
  if (command == "incremental" && argc >= 4) {
    // As the installer does around the copy step.
    bool existed = false;
    auto installing = platform::NamedMutex::Create(edition.installingMutexName, false, &existed);
    std::string source = argv[2];
    if (source.back() != '/') source += '/';
    IncrementalUpdate update(source, installFolder, 0, argv[3], processes, copy);
    int copied = update.RunIncrementalUpdate();
    std::cout << "result=" << update.result() << " failed=" << update.failedFile() << "\n";
    return copied ? 0 : 1;
  }
  return Usage();
}

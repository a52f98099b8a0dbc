// Plays the updater's install steps from the folder it lies in, which stands
// for the suite's install folder (the updater's own folder), so tests can run
// them as a separate process, watch them, and kill them.
//
//   install_driver shutdown [--fast]
//   install_driver incremental <source folder> <version> [--fast]
//   install_driver recover
//   install_driver package <package.zip> <update type> <version> [options bits] [setup limit ms]
//                  [--fast]
//     installs the package and finishes as the updater does; the flow's part
//     is recorded, one line per call, in <root>/install_driver/host.txt.
//
// --fast shortens the waits for tests; the steps and their order stay.
// Exit code: 0 done (copy succeeded, folder consistent), 1 failed, 2 bad use.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/file_tree.h"
#include "platform/machine_root.h"
#include "platform/named_mutex.h"
#include "update/base/update_log.h"
#include "update/install/incremental_update.h"
#include "update/install/install_finish.h"
#include "update/install/install_recovery.h"
#include "update/install/package_installer.h"
#include "update/install/process_control.h"
#include "update/install/testing/package_of_folder.h"
#include "update/profile/product_editions.h"
#include "update/profile/product_profile.h"

namespace {

constexpr char kFeedbackExe[] = "Feedback.exe";

int Usage() {
  std::cerr << "usage: install_driver shutdown [--fast] | incremental <source folder> <version> [--fast] | recover"
               " | package <package.zip> <update type> <version> [options] [setup limit ms] [--fast]\n";
  return 2;
}

// Records the flow's part; its waits are short in --fast runs.
class RecordingHost : public update::InstallFlowHost {
 public:
  RecordingHost(std::string path, bool fast) : path_(std::move(path)), fast_(fast) {}
  void ShowStatus(const std::string& text) override { Record("ShowStatus " + text); }
  void Wait(std::uint32_t ms) override {
    Record("Wait " + std::to_string(ms));
    std::this_thread::sleep_for(std::chrono::milliseconds(fast_ ? 10 : ms));
  }
  void MarkUpdateFinished() override { Record("MarkUpdateFinished"); }
  void RunClosingSteps() override { Record("RunClosingSteps"); }
  void RunFinishingSteps() override { Record("RunFinishingSteps"); }
  void HideTrayIcon() override { Record("HideTrayIcon"); }
  void CloseUpdater() override { Record("CloseUpdater"); }

 private:
  void Record(const std::string& line) { std::ofstream(path_, std::ios::app) << line << "\n"; }
  std::string path_;
  bool fast_;
};

int InstallAndFinish(const update::Edition& edition, const update::SuiteProcessControl& processes,
                     const update::CopyTimings& copy, int argc, char** argv, bool fast) {
  using namespace update;
  const int positional = argc - (fast ? 1 : 0);
  InstallSettings settings;
  settings.packagePath = argv[2];
  settings.updateType = std::atoi(argv[3]);
  settings.versionCode = argv[4];
  if (positional > 5) settings.options = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 0));
  if (positional > 6) settings.setupLimitMs = static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 0));
  settings.appFolder = GetAppDir();
  settings.langType = GetProductProfile()->langType;
  settings.mainExe = edition.mainExe;
  settings.installingMutexName = edition.installingMutexName;

  const std::string recordFolder = platform::MachineRoot() + "/install_driver/";
  platform::CreateFolders(recordFolder);
  RecordingHost host(recordFolder + "host.txt", fast);
  // Opened as the download step leaves it after its check.
  PackageInstaller installer(
      settings, platform::PositionalFile::Open(settings.packagePath, platform::PositionalFile::Mode::ReadOnlyPinned),
      processes, host, copy);
  if (!installer.InstallPackage()) return 1;
  const InstallOutcome& outcome = installer.outcome();
  std::cout << "copy=" << outcome.copyExitCode << " install=" << outcome.installExitCode << "\n";
  return FinishInstall(settings, host, outcome.copyExitCode, outcome.installExitCode, outcome.failedFile) ? 0 : 1;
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
    const PackageEntries package = testing::PackageOfFolder(source);
    IncrementalUpdate update(package, installFolder, 0, argv[3], processes, copy);
    int copied = update.RunIncrementalUpdate();
    std::cout << "result=" << update.result() << " failed=" << update.failedFile() << "\n";
    return copied ? 0 : 1;
  }
  if (command == "package" && argc >= 5) return InstallAndFinish(edition, processes, copy, argc, argv, fast);
  return Usage();
}

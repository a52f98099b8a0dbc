#pragma once
// Turns a verified package into an installed suite: unpack it, stage the new
// updater, shut the suite down, run the package's pre-update program, install
// by its Setup.exe or by the incremental copy, run its post-update program.
// Only unpacking stops the installation; the verdict is FinishInstall's.
#include "platform/positional_file.h"
#include "update/install/install_flow_host.h"
#include "update/install/install_settings.h"
#include "update/install/incremental_update.h"
#include "update/install/package_entries.h"
#include "update/install/process_control.h"

namespace update {

class PackageInstaller {
 public:
  // `package` is the package at settings.packagePath as it was checked,
  // still open (ReadOnlyPinned): it is unpacked from that handle, never
  // opened again by its name. The references must outlive the installer.
  // `copyTimings` shortens the incremental copy's pauses in tests.
  PackageInstaller(InstallSettings settings, platform::PositionalFile package, const SuiteProcessControl& processes,
                   InstallFlowHost& host, CopyTimings copyTimings = {});

  // 1 when the package was unpacked whole and the install steps ran, 0 when
  // unpacking failed (nothing else was done then). A file of the unpack
  // folder that is no longer the package's is never used: the steps stop
  // before anything of the suite is replaced and the outcome is a failure
  // naming it. Runs on the install thread.
  int InstallPackage();

  // Runs the package's Setup.exe silently into the install folder; answers its
  // exit code, 259 when it still runs after the limit, -1 when it did not start.
  int RunSetup();

  const InstallOutcome& outcome() const { return outcome_; }

 private:
  enum class HelperRun { kNone, kRan, kRefused };
  // Runs a helper program of the package when it has one, waiting for it.
  HelperRun RunHelper(const char* fileName, const char* foundLine);
  // Stages the package's updater for the next start; false when it was refused.
  bool StageNewUpdater();
  // Ends the steps on a file that is not the package's.
  void Refuse(const std::string& path);

  InstallSettings settings_;
  platform::PositionalFile package_;
  PackageEntries entries_;
  std::string unpackFolder_;
  const SuiteProcessControl& processes_;
  InstallFlowHost& host_;
  CopyTimings copyTimings_;
  InstallOutcome outcome_;
};

}  // namespace update

#pragma once
// Turns a verified package into an installed suite: unpack it, stage the new
// updater, shut the suite down, run the package's pre-update program, install
// by its Setup.exe or by the incremental copy, run its post-update program.
// Only unpacking stops the installation; the verdict is FinishInstall's.
#include "update/install/install_flow_host.h"
#include "update/install/install_settings.h"
#include "update/install/incremental_update.h"
#include "update/install/process_control.h"

namespace update {

class PackageInstaller {
 public:
  // The references must outlive the installer. `copyTimings` shortens the
  // incremental copy's pauses in tests.
  PackageInstaller(InstallSettings settings, const SuiteProcessControl& processes, InstallFlowHost& host,
                   CopyTimings copyTimings = {});

  // 1 when the package was unpacked whole and the install steps ran, 0 when
  // unpacking failed (nothing else was done then). Runs on the install thread.
  int InstallPackage();

  // Runs the package's Setup.exe silently into the install folder; answers its
  // exit code, 259 when it still runs after the limit, -1 when it did not start.
  int RunSetup();

  const InstallOutcome& outcome() const { return outcome_; }

 private:
  // Runs a helper program of the package when it has one, waiting for it.
  bool RunHelper(const char* fileName, const char* foundLine);

  InstallSettings settings_;
  std::string unpackFolder_;
  const SuiteProcessControl& processes_;
  InstallFlowHost& host_;
  CopyTimings copyTimings_;
  InstallOutcome outcome_;
};

}  // namespace update

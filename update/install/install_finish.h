#pragma once
// The end of an installation: judge it by the two exit codes, report it to
// the server, restart the suite (or start the new generation and remove the
// old one), and hand the rest to the flow controller.
#include <string>

#include "update/install/install_flow_host.h"
#include "update/install/install_settings.h"
#include "update/install/version_record.h"

namespace update {

inline constexpr const char* kNewGenerationExe = "ViRozaze.exe";

// An install failed when both codes are non-zero (the step that did not run
// leaves its code at -1, so the one that ran decides).
bool InstallSucceeded(int copyExitCode, int installExitCode);

// Starts the suite's main program with "/FromUpdate".
void StartSuiteAfterUpdate(const InstallSettings& settings);

// Failed when both codes are non-zero (the step that did not run leaves its
// code at -1, so the one that ran decides). Reports "Update Fail" or "Update
// Success" with the install's info text, counts the statistics points of a
// move to the new generation, starts the suite's main program (or the new
// generation's), and calls the host for what the flow owns. 1 success, 0 failure.
int FinishInstall(const InstallSettings& settings, InstallFlowHost& host, int copyExitCode, int installExitCode,
                  const std::string& failedFile);

// The info text of the install's feedback report, in the system code page as
// the report is: the updater's folder, the two exit codes and the file the
// copy could not replace (both paths UTF-8).
std::string InstallInfoText(bool succeeded, const std::string& appFolder, int copyCode, int installCode,
                            const std::string& failedFile);

// Starts the old generation's uninstaller silently, without waiting.
void UninstallOldGeneration();

}  // namespace update

#pragma once
// Sets up a suite in one step: copies of this binary under the suite's
// program names (real copies, since a process is listed under the file it
// runs from), stamped with a version, and the uninstall record through which
// the updater and the bridge find the suite.
#include <string>
#include <vector>

// The suite's registry records (constants only): the installer writes them
// as the suite's setup does, and the updater reads and rewrites them.
#include "update/profile/suite_registry.h"

namespace suite_sim {

// HKLM key of the uninstall record, relative to the 64-bit view.
inline constexpr const char* kUninstallKey = update::kOldGenerationUninstallKey;

inline constexpr const char* kDefaultInstallVersion = "1.0.0.0";

// True for "a.b.c.d" with four decimal parts of 0..65535.
bool IsVersionText(const std::string& text);

// Copies this binary into `dir` under each name, with the version stamped
// when `version` is not empty. Files in use are replaced, not rewritten.
// Answers "" or what went wrong.
std::string PlacePrograms(const std::string& dir, const std::vector<std::string>& names,
                          const std::string& version);

// Every program of the edition (PlacePrograms) plus the uninstall record:
// "InstallLocation" (the folder, ending in '/'), "DisplayVersion" and
// "UninstallString", in the 32-bit view when the machine says the suite runs
// under WOW64; and the version record ("DisplayVersion" under both keys
// above). Answers "" or what went wrong.
std::string InstallSuite(const std::string& editionCode, const std::string& dir,
                         const std::string& version);

}  // namespace suite_sim

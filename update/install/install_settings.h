#pragma once
// The values one installation runs with. The flow controller fills them from
// the product profile, the manifest, the run's option flags and the download
// step (the package path); tests fill them directly.
#include <cstdint>
#include <string>

#include "platform/message_window.h"

namespace update {

// How long a package's Setup.exe may run before it is judged by its
// still-running exit code.
inline constexpr std::uint32_t kSetupLimitMs = 180000;
// The pause after the pre-update program and before each end of the updater.
inline constexpr std::uint32_t kInstallPauseMs = 5000;

struct InstallSettings {
  std::string packagePath;    // the verified package; unpacked beside it, into its path without extension
  std::string appFolder;      // the updater's folder, which is the suite's; ends with '/'
  int updateType = 0;         // the manifest's UpdateType: 0 full package run by Setup.exe, else incremental
  std::string versionCode;    // the manifest's VersionCode
  std::string langType;       // the profile's
  std::string mainExe;        // the profile's, e.g. "DoRevide.exe"
  std::string installingMutexName;
  std::uint32_t options = 0;  // the run's option flags
  platform::WindowHandle panel = 0;  // the update panel's window (0: none)
  platform::WindowHandle progressWindow = 0;  // receives the copy's progress (0: none)
  std::uint32_t setupLimitMs = kSetupLimitMs;

  bool IsIncremental() const { return updateType != 0; }
  // The unpack folder, ending with '/'.
  std::string UnpackFolder() const;
};

// The new generation's folder: "RiRududu V5/" beside the application folder
// (the application folder without its last folder name).
std::string NewGenerationFolder(const std::string& appFolder);

// What the install steps leave for FinishInstall.
struct InstallOutcome {
  int copyExitCode = -1;     // the incremental copy's result (0 copied, 1 failed); -1 when none ran
  int installExitCode = -1;  // Setup.exe's exit code; -1 when it did not run
  std::string failedFile;    // the file the copy could not replace
};

}  // namespace update

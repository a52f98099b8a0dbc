#pragma once
// The suite's editions as its own programs know them: the file names each
// edition installs and the mutexes and window class its programs use. One
// binary plays every program; the file name it runs under picks the role.
#include <string>
#include <string_view>
#include <vector>

namespace suite_sim {

struct Edition {
  const char* code;  // "1", "11", "2", "7", "5", "9"
  const char* launcherExe;
  const char* mainExe;
  const char* deviceServiceExe;    // "" when the edition has none
  const char* deviceNoticeExe;     // ""
  const char* androidHelperExe;    // ""
  const char* suiteInstanceMutex;
  const char* updateCloseMutex;
  const char* suiteWindowClass;
  const char* suiteRunningMutex;   // ""
  const char* feedbackCloseMutex;  // ""
};

// In the order the updater looks for the launchers (first match wins).
const std::vector<Edition>& Editions();
// nullptr for an unknown code.
const Edition* FindEdition(std::string_view code);

enum class Role {
  Unknown,
  Launcher,
  MainProgram,
  DeviceService,
  DeviceNotice,
  PhoneInterface,
  Feedback,
  PackageInstaller,  // "Mivora.exe"
  NewGeneration,     // "ViRozaze.exe"
  Setup,
  UpdateBefore,
  UpdateAfter,
  Uninstaller,
  Resident,  // an unlisted program made to stay by control.ini
};

std::string_view RoleName(Role role);

struct ProgramKind {
  Role role = Role::Unknown;
  // The edition whose names the program uses; null for programs shared by
  // editions (Feedback.exe, Setup.exe, …).
  const Edition* edition = nullptr;
};

// By file name, ASCII case ignored, as Windows compares file names.
ProgramKind IdentifyProgram(std::string_view fileName);

inline constexpr const char* kFeedbackExe = "Feedback.exe";
inline constexpr const char* kPackageInstallerExe = "Mivora.exe";
inline constexpr const char* kNewGenerationExe = "ViRozaze.exe";
inline constexpr const char* kSetupExe = "Setup.exe";
inline constexpr const char* kUpdateBeforeExe = "update_before.exe";
inline constexpr const char* kUpdateAfterExe = "update_after.exe";
inline constexpr const char* kUninstallerExe = "uninstall.exe";
// The bridge reaches the suite through these two whatever the edition.
inline constexpr const char* kBridgeMainExe = "DoRevide.exe";

// Every program file an installed suite of this edition carries.
std::vector<std::string> ProgramsOf(const Edition& edition);

// The edition whose launcher lies in `folder`, looked for in the updater's
// order; the first edition when none does.
const Edition& EditionOfFolder(const std::string& folder);

}  // namespace suite_sim

/*
 * Holds the fixed table of editions and answers questions about it: which role and edition a file
 * name plays, which files an edition installs, and which edition a folder holds. The table's order
 * matters, since IdentifyProgram and EditionOfFolder both return the first match. Every lookup
 * hands out pointers or references into the one static vector, which lives until the program ends.
 */
#include "tools/suite-sim/editions.h"

#include <algorithm>

#include "common/text/ascii.h"
#include "platform/file_io.h"

namespace suite_sim {

namespace {

// ASCII case is ignored on both sides, so "setup.EXE" matches "Setup.exe".
bool SameName(std::string_view a, std::string_view b) { return str::EqualsIgnoreAsciiCase(a, b); }

}  // namespace

const std::vector<Edition>& Editions() {
  // Built once, on the first call. Empty strings mark names an edition lacks.
  static const std::vector<Edition> editions = {
      {"1", "Zu ZE Zivud.exe", "DoRevide.exe", "VeZorevoDavaruRodozer.exe", "ZuZoruzoZediza.exe",
       "androidinterface.exe", "3.0RestructPCSuite_INSTANCE_MUTEXProductZu",
       "ZuHelperStd3.0RestructMobileDeviceHelper_UPDATECLOSE_MUTEX",
       "ZuHelperStd3.0RestructMobileDeviceHelper_INSTANCE_MUTEX",
       "TZB9EA8B_69BF_5BF1_B3FD_CDDF68F100705", "ZuCloseFeedBackMutex"},
      {"11", "Larkspur PC Suite.exe", "LarkspurMobile.exe", "LarkspurMobileDeviceService.exe",
       "LarkspurDeviceNotice.exe", "androidinterface.exe",
       "ZuHelperLarkspur3.0RestructPCSuite_INSTANCE_MUTEX",
       "ZuHelperLarkspur3.0RestructMobileDeviceHelper_UPDATECLOSE_MUTEX",
       "ZuHelperLarkspur3.0RestructMobileDeviceHelper_INSTANCE_MUTEX",
       "TZB9EA8B_69BF_5BF1_B3FD_CDDF68F100705_Larkspur", "LarkspurCloseFeedBackMutex"},
      {"2", "Tallbird PC Suite.exe", "Tallbird.exe", "TallbirdDeviceService.exe", "", "",
       "ZuHelperTallbird3.0RestructMobileDeviceHelper_INSTANCE_MUTEX",
       "ZuHelperTallbird3.0RestructMobileDeviceHelper_UPDATECLOSE_MUTEX",
       "ZuHelperTallbird3.0RestructMobileDeviceHelper_INSTANCE_MUTEX",
       "TZB9EA8B_69BF_5BF1_B3FD_1789789IIYH", "TallbirdCloseFeedBackMutex"},
      {"7", "Unfetter.exe", "Unfetter.exe", "", "", "", "MUTEX_ZuUNFETTER", "MUTEX_CLOSE_ZuUNFETTER",
       "Unfetter12345678901", "", ""},
      {"5", "Outfitter.exe", "Outfitter.exe", "", "", "", "MUTEX_ZuInstaller",
       "MUTEX_CLOSE_ZuInstaller", "ZuInstaller12345678901", "", ""},
      {"9", "Orvalis PC Suite.exe", "Orvalis.exe", "OrvalisDeviceService.exe", "", "",
       "ZuHelperOrvalis3.0RestructMobileDeviceHelper_INSTANCE_MUTEX",
       "ZuHelperOrvalis3.0RestructMobileDeviceHelper_UPDATECLOSE_MUTEX",
       "ZuHelperOrvalis3.0RestructMobileDeviceHelper_INSTANCE_MUTEX",
       "TZB9EA8B_69BF_Orvalis_1789789IIYH", ""},
  };
  return editions;
}

const Edition* FindEdition(std::string_view code) {
  // An exact, case-sensitive match on the code, so "11" never matches "1".
  for (const Edition& e : Editions())
    if (code == e.code) return &e;
  return nullptr;
}

std::string_view RoleName(Role role) {
  switch (role) {
    case Role::Launcher: return "launcher";
    case Role::MainProgram: return "main";
    case Role::DeviceService: return "device-service";
    case Role::DeviceNotice: return "device-notice";
    case Role::PhoneInterface: return "phone-interface";
    case Role::Feedback: return "feedback";
    case Role::PackageInstaller: return "package-installer";
    case Role::NewGeneration: return "new-generation";
    case Role::Setup: return "setup";
    case Role::UpdateBefore: return "update-before";
    case Role::UpdateAfter: return "update-after";
    case Role::Uninstaller: return "uninstaller";
    case Role::Resident: return "resident";
    // Unknown, and any value outside the listed ones, falls through to "unknown".
    case Role::Unknown: break;
  }
  return "unknown";
}

ProgramKind IdentifyProgram(std::string_view fileName) {
  // The main program wins over the launcher where an edition uses one file
  // for both.
  for (const Edition& e : Editions()) {
    // Checking main before launcher makes "Unfetter.exe", edition 7's file for both, identify as
    // its main program. kBridgeMainExe equals edition 1's mainExe, so it is found here as that
    // edition's main program.
    if (SameName(fileName, e.mainExe)) return {Role::MainProgram, &e};
    if (SameName(fileName, e.launcherExe)) return {Role::Launcher, &e};
    // The non-empty test keeps editions without a device service from matching an empty file name.
    if (*e.deviceServiceExe && SameName(fileName, e.deviceServiceExe)) return {Role::DeviceService, &e};
    if (*e.deviceNoticeExe && SameName(fileName, e.deviceNoticeExe)) return {Role::DeviceNotice, &e};
  }
  // Checked only after every edition's own names; these programs come back with a null edition.
  static const std::pair<const char*, Role> shared[] = {
      {"androidinterface.exe", Role::PhoneInterface},
      {kFeedbackExe, Role::Feedback},
      {kPackageInstallerExe, Role::PackageInstaller},
      {kNewGenerationExe, Role::NewGeneration},
      {kSetupExe, Role::Setup},
      {kUpdateBeforeExe, Role::UpdateBefore},
      {kUpdateAfterExe, Role::UpdateAfter},
      {kUninstallerExe, Role::Uninstaller},
  };
  for (const auto& [name, role] : shared)
    if (SameName(fileName, name)) return {role, nullptr};
  // Any other name yields Role::Unknown with a null edition.
  return {};
}

std::vector<std::string> ProgramsOf(const Edition& edition) {
  std::vector<std::string> names;
  auto add = [&](const char* name) {
    // Skips empty names and names already added. So edition 7 yields "Unfetter.exe",
    // "Feedback.exe" and "uninstall.exe" in that order, and edition 1's "DoRevide.exe" adds
    // nothing beyond its main program.
    if (*name && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  };
  add(edition.launcherExe);
  add(edition.mainExe);
  add(edition.deviceServiceExe);
  add(edition.deviceNoticeExe);
  add(edition.androidHelperExe);
  add(kFeedbackExe);
  add(kUninstallerExe);
  // Only edition "1" gains the package installer "Mivora.exe".
  if (std::string_view(edition.code) == "1") {
    add(kBridgeMainExe);
    add(kPackageInstallerExe);
  }
  return names;
}

const Edition& EditionOfFolder(const std::string& folder) {
  for (const Edition& e : Editions()) {
    // A '/' is added only when missing, so "C:/suite" and "C:/suite/" both probe
    // "C:/suite/<launcher>".
    if (platform::FileExists(folder + (folder.ends_with('/') ? "" : "/") + e.launcherExe)) return e;
  }
  // With no launcher found, it falls back to the first edition, code "1".
  return Editions().front();
}

}  // namespace suite_sim

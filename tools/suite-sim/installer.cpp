/*
 * Places copies of the running binary into a folder and registers them as an installed suite.
 * InstallSuite looks up the edition, hands its program list to PlacePrograms, then writes the
 * uninstall and version records. PlacePrograms checks its input, stamps one copy through an
 * external stamper when a version is given, and puts that copy under each name through Replace.
 * Each step answers "" on success or a message, and the first failure stops the rest.
 */
#include "tools/suite-sim/installer.h"

#include "platform/command_line.h"
#include "platform/file_tree.h"
#include "platform/module_path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/version_info.h"
#include "platform/working_folder.h"
#include "tools/suite-sim/editions.h"

namespace suite_sim {

namespace {

// The stamper gets the file and the version as its two arguments and is waited on without a time
// limit.
std::string StampVersion(const std::string& file, const std::string& version) {
  std::string error;
  auto process = platform::StartProcess(
      SUITE_SIM_STAMP_PROGRAM, platform::JoinCommandLine({file, version}), "",
      platform::ShowWindow::Hidden, &error);
  if (!process) return "cannot run the version stamper: " + error;
  process->Wait(platform::kInfinite);
  if (process->ExitCode() != 0) return "stamping version " + version + " on " + file + " failed";
  // Read it back: a stamp that came out different must not pass as done.
  platform::FileVersionInfo info{};
  if (!platform::ReadFileVersionInfo(file, &info) || platform::FormatVersion(info.file) != version ||
      platform::FormatVersion(info.product) != version)
    return "the version stamped on " + file + " does not read back as " + version;
  return "";
}

std::string Folder(const std::string& dir) {
  std::string folder = platform::AbsolutePath(dir);
  // An empty result stays empty so callers can spot a failed AbsolutePath; otherwise a trailing
  // '/' lets names be appended directly.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Puts `from` in place of `to`. A copy in use cannot be rewritten, and a
// rename replaces it; Windows refuses even that for a running program, whose
// file can only be moved aside (it goes once the program has ended).
bool Replace(const std::string& from, const std::string& to, const std::string& aside) {
  if (platform::RenameFile(from, to)) return true;
  // The target is moved aside first; if even that fails, the target is left untouched.
  if (!platform::RenameFile(to, aside)) return false;
  if (!platform::RenameFile(from, to)) {
    // Tries to put the old file back when the new one cannot take its place.
    platform::RenameFile(aside, to);
    return false;
  }
  platform::DeleteFile(aside);
  return true;
}

}  // namespace

bool IsVersionText(const std::string& text) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t end = text.find('.', start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(part) > 65535)
      return false;
    ++parts;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts == 4;
}

std::string PlacePrograms(const std::string& dir, const std::vector<std::string>& names,
                          const std::string& version) {
  if (!version.empty() && !IsVersionText(version))
    return "not a version a.b.c.d (parts 0..65535): " + version;
  // Only bare file names are accepted, so every copy lands directly in the folder.
  for (const std::string& name : names)
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
      return "not a program file name: \"" + name + "\"";
  const std::string self = platform::ModuleFileName();
  if (self.empty()) return "cannot tell where this program lies";

  const std::string folder = Folder(dir);
  if (folder.empty() || !platform::CreateFolders(folder)) return "cannot create " + dir;

  // Stamp one copy, then copy that under every name.
  const std::string pid = std::to_string(platform::CurrentProcessId());
  // The process id keeps the work files of simultaneous runs in one folder apart.
  const std::string stamped = folder + ".suite-sim." + pid + ".stamped";
  if (!platform::CopyFileOver(self, stamped)) return "cannot copy " + self + " to " + folder;
  // With no version given, the copies keep whatever version this binary carries.
  std::string error = version.empty() ? "" : StampVersion(stamped, version);
  // Stops at the first error; names placed before it stay in place.
  for (size_t i = 0; error.empty() && i < names.size(); ++i) {
    const std::string staging = folder + ".suite-sim." + pid + ".new";
    if (!platform::CopyFileOver(stamped, staging)) {
      error = "cannot write " + staging;
    } else if (!Replace(staging, folder + names[i], folder + ".suite-sim." + pid + ".old." + names[i])) {
      platform::DeleteFile(staging);
      error = "cannot place " + folder + names[i];
    }
  }
  // The stamped copy is removed whether placing succeeded or not.
  platform::DeleteFile(stamped);
  return error;
}

std::string InstallSuite(const std::string& editionCode, const std::string& dir,
                         const std::string& version) {
  const Edition* edition = FindEdition(editionCode);
  if (!edition) return "unknown edition \"" + editionCode + "\" (1, 2, 5, 7, 9 or 11)";
  const std::string ver = version.empty() ? kDefaultInstallVersion : version;
  if (std::string error = PlacePrograms(dir, ProgramsOf(*edition), ver); !error.empty()) return error;

  using namespace platform::registry;
  // Under WOW64 the uninstall record goes to the 32-bit view; the version records below are
  // written without a view argument.
  const View view = IsWow64() ? View::Wow64_32 : View::Native;
  const std::string folder = Folder(dir);
  if (!CreateKey(Hive::LocalMachine, kUninstallKey, view) ||
      !WriteString(Hive::LocalMachine, kUninstallKey, "InstallLocation", folder, view) ||
      !WriteString(Hive::LocalMachine, kUninstallKey, "DisplayVersion", ver, view) ||
      !WriteString(Hive::LocalMachine, kUninstallKey, "UninstallString", folder + kUninstallerExe, view))
    return "cannot write the uninstall record to the registry";
  // Both keys get the same "DisplayVersion". A failure at either ends the install with the program
  // files already placed.
  for (const char* key : {update::kVersionRecordKey, update::kVersionRecordKeyWow64})
    if (!CreateKey(Hive::LocalMachine, key) || !WriteString(Hive::LocalMachine, key, "DisplayVersion", ver))
      return "cannot write the version record to the registry";
  return "";
}

}  // namespace suite_sim

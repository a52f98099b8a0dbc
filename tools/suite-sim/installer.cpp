#include "tools/suite-sim/installer.h"

#include <filesystem>

#include "platform/command_line.h"
#include "platform/module_path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/version_info.h"
#include "tools/suite-sim/editions.h"

namespace suite_sim {

namespace fs = std::filesystem;

namespace {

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
  std::error_code ec;
  std::string folder = fs::absolute(dir, ec).lexically_normal().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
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
  for (const std::string& name : names)
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      return "not a program file name: \"" + name + "\"";
  const std::string self = platform::ModuleFileName();
  if (self.empty()) return "cannot tell where this program lies";

  const std::string folder = Folder(dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "cannot create " + folder + ": " + ec.message();

  // Stamp one copy, then copy that under every name.
  const std::string pid = std::to_string(platform::CurrentProcessId());
  const std::string stamped = folder + ".suite-sim." + pid + ".stamped";
  if (!fs::copy_file(self, stamped, fs::copy_options::overwrite_existing, ec))
    return "cannot copy " + self + " to " + folder + ": " + ec.message();
  std::string error = version.empty() ? "" : StampVersion(stamped, version);
  for (size_t i = 0; error.empty() && i < names.size(); ++i) {
    // A copy in use cannot be rewritten; a rename replaces it.
    const std::string staging = folder + ".suite-sim." + pid + ".new";
    if (!fs::copy_file(stamped, staging, fs::copy_options::overwrite_existing, ec)) {
      error = "cannot write " + staging + ": " + ec.message();
    } else {
      fs::rename(staging, folder + names[i], ec);
      if (ec) error = "cannot place " + folder + names[i] + ": " + ec.message();
    }
  }
  fs::remove(stamped, ec);
  return error;
}

std::string InstallSuite(const std::string& editionCode, const std::string& dir,
                         const std::string& version) {
  const Edition* edition = FindEdition(editionCode);
  if (!edition) return "unknown edition \"" + editionCode + "\" (1, 2, 5, 7, 9 or 11)";
  const std::string ver = version.empty() ? kDefaultInstallVersion : version;
  if (std::string error = PlacePrograms(dir, ProgramsOf(*edition), ver); !error.empty()) return error;

  using namespace platform::registry;
  const View view = IsWow64() ? View::Wow64_32 : View::Native;
  const std::string folder = Folder(dir);
  if (!CreateKey(Hive::LocalMachine, kUninstallKey, view) ||
      !WriteString(Hive::LocalMachine, kUninstallKey, "InstallLocation", folder, view) ||
      !WriteString(Hive::LocalMachine, kUninstallKey, "DisplayVersion", ver, view) ||
      !WriteString(Hive::LocalMachine, kUninstallKey, "UninstallString", folder + kUninstallerExe, view))
    return "cannot write the uninstall record to the registry";
  for (const char* key : {update::kVersionRecordKey, update::kVersionRecordKeyWow64})
    if (!CreateKey(Hive::LocalMachine, key) || !WriteString(Hive::LocalMachine, key, "DisplayVersion", ver))
      return "cannot write the version record to the registry";
  return "";
}

}  // namespace suite_sim

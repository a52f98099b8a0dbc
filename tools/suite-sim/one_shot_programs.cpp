// Programs that do their piece and end: a package's Setup and helper
// programs, the package installer, the new generation, the uninstaller.
#include <filesystem>
#include <fstream>

#include "common/text/ascii.h"

#include "tools/suite-sim/installer.h"
#include "tools/suite-sim/roles.h"

namespace suite_sim {

namespace fs = std::filesystem;

namespace {

// The value of "/dir=" (case ignored), quotes already removed by the
// command-line split; "" when absent.
std::string InstallDir(const std::vector<std::string>& args) {
  constexpr std::string_view kSwitch = "/dir=";
  for (const std::string& arg : args) {
    if (str::StartsWithIgnoreAsciiCase(arg, kSwitch)) return arg.substr(kSwitch.size());
  }
  return "";
}

// Inside `dir` only: no absolute names, no ".." steps.
bool IsInsideName(const std::string& name) {
  fs::path p(name);
  if (p.empty() || p.is_absolute()) return false;
  for (const fs::path& part : p)
    if (part == "..") return false;
  return true;
}

void WriteInstallFiles(Invocation& run, const std::string& dir) {
  for (const std::string& name : run.control.writeFiles) {
    if (!IsInsideName(name)) {
      run.record.Event("refused file", {{"file", name}});
      continue;
    }
    fs::path file = fs::path(dir) / name;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "written by " << run.program << "\n";
    out.close();
    if (out) run.record.Event("wrote file", {{"file", file.string()}});
    else run.record.Event("cannot write file", {{"file", file.string()}});
  }
}

void Install(Invocation& run) {
  const std::string dir = InstallDir(run.args);
  if ((!run.control.writeFiles.empty() || !run.control.installEdition.empty()) && dir.empty()) {
    run.record.Event("no /dir= argument");
    return;
  }
  WriteInstallFiles(run, dir);
  if (run.control.installEdition.empty()) return;
  std::string error = InstallSuite(run.control.installEdition, dir, run.control.installVersion);
  if (error.empty())
    run.record.Event("installed", {{"dir", dir}, {"installedEdition", run.control.installEdition}});
  else
    run.record.Event("install failed", {{"error", error}});
}

}  // namespace

int RunOneShotProgram(Invocation& run) {
  if (run.kind.role == Role::Setup) Install(run);
  std::string why = WaitUntil([] { return std::string(); }, run.control.runMs.value_or(0));
  if (run.control.runMs.value_or(0) > 0) run.record.Event(why);
  return Exit(run, run.control.exitCode);
}

}  // namespace suite_sim

// Programs that do their piece and end: a package's Setup and helper
// programs, the package installer, the new generation, the uninstaller.
#include "common/text/ascii.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/path_rules.h"
#include "tools/suite-sim/installer.h"
#include "tools/suite-sim/roles.h"

namespace suite_sim {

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

// Inside `dir` only: no absolute or rooted names, no ".." steps (either
// separator counts, as on Windows).
bool IsInsideName(const std::string& name) {
  if (name.empty() || platform::IsAbsolutePath(name) || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() > 1 && name[1] == ':') return false;  // "C:x" hangs on a drive's folder
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

void WriteInstallFiles(Invocation& run, const std::string& dir) {
  for (const std::string& name : run.control.writeFiles) {
    if (!IsInsideName(name)) {
      run.record.Event("refused file", {{"file", name}});
      continue;
    }
    const bool separated = dir.ends_with('/') || dir.ends_with('\\');
    const std::string file = dir + (separated ? "" : "/") + name;
    const size_t slash = file.find_last_of('/');
    if (platform::CreateFolders(file.substr(0, slash)) &&
        platform::WriteFileAtomically(file, "written by " + run.program + "\n"))
      run.record.Event("wrote file", {{"file", file}});
    else
      run.record.Event("cannot write file", {{"file", file}});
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

// suite-sim: stand-ins for the suite's own programs, for tests and the demo.
//
// Copied under a program name of the suite ("DoRevide.exe", "Setup.exe", …)
// it plays that program: the name picks the role and the edition (see
// editions.h), control.h says how to steer it per program name, record.h
// what it records. Under any other name it is the setup tool:
//
//   suite-sim install --root <machine root> --edition <1|2|5|7|9|11>
//                     --dir <folder> [--version a.b.c.d]
//       copies itself into <folder> under every program name of the edition
//       (Zu also gets "DoRevide.exe" and "Mivora.exe" for the bridge), stamps
//       the version (default 1.0.0.0) and writes the uninstall record.
//   suite-sim place [--root <machine root>] --dir <folder> --name <file>
//                   [--name <file>…] [--version a.b.c.d]
//       copies itself under the given names only (a package's "Setup.exe",
//       the new generation's "ViRozaze.exe", …); no version unless given.
#include <iostream>

#include "platform/file_tree.h"
#include "platform/machine_root.h"
#include "platform/module_path.h"
#include "platform/system_info.h"
#include "platform/working_folder.h"
#include "tools/suite-sim/installer.h"
#include "tools/suite-sim/roles.h"

namespace {

using namespace suite_sim;

constexpr const char* kUsage =
    "usage: suite-sim install --root <machine root> --edition <1|2|5|7|9|11> --dir <folder> "
    "[--version a.b.c.d]\n"
    "       suite-sim place [--root <machine root>] --dir <folder> --name <file> [--name <file>...] "
    "[--version a.b.c.d]\n";

int Fail(const std::string& message) {
  std::cerr << "suite-sim: " << message << "\n";
  return 2;
}

// `args` with the program first, as the layer gives them (UTF-8 on every system).
int RunTool(const std::vector<std::string>& args) {
  const std::size_t argc = args.size();
  if (argc < 2) return Fail(std::string("no command\n") + kUsage);
  const std::string& command = args[1];
  if (command != "install" && command != "place") return Fail("unknown command " + command + "\n" + kUsage);

  std::string root, edition, dir, version;
  std::vector<std::string> names;
  for (std::size_t i = 2; i < argc; ++i) {
    const std::string& option = args[i];
    if (i + 1 >= argc) return Fail(option + " needs a value\n" + kUsage);
    const std::string& value = args[++i];
    if (option == "--root") root = value;
    else if (option == "--edition" && command == "install") edition = value;
    else if (option == "--dir") dir = value;
    else if (option == "--version") version = value;
    else if (option == "--name" && command == "place") names.push_back(value);
    else return Fail("unknown option " + option + "\n" + kUsage);
  }
  if (dir.empty()) return Fail(std::string("--dir is required\n") + kUsage);
  if (command == "install" && (root.empty() || edition.empty()))
    return Fail(std::string("--root and --edition are required\n") + kUsage);
  if (command == "place" && names.empty()) return Fail(std::string("--name is required\n") + kUsage);

  if (!root.empty()) {
    const std::string whole = platform::AbsolutePath(root);
    if (whole.empty() || !platform::CreateFolders(whole)) return Fail("cannot create the machine root " + root);
    platform::UseMachineRoot(whole);
  }
  std::string error = command == "install" ? InstallSuite(edition, dir, version)
                                           : PlacePrograms(dir, names, version);
  if (!error.empty()) return Fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = platform::ModuleFileName();
  const std::string program = path.substr(path.find_last_of('/') + 1);
  ProgramKind kind = IdentifyProgram(program);
  if (kind.role == Role::Unknown && ReadControl(program).resident) kind.role = Role::Resident;
  // Not argv: on Windows it is in the code page, which cannot hold every name.
  const std::vector<std::string> arguments = platform::ProcessArguments();
  if (kind.role == Role::Unknown) return RunTool(arguments);
  // Feedback.exe serves every edition; the launcher beside it tells which.
  if (kind.role == Role::Feedback) kind.edition = &EditionOfFolder(platform::ModuleDir());

  Recorder record(program, std::string(RoleName(kind.role)), kind.edition ? kind.edition->code : "");
  Invocation run{program, path, kind, std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()),
                 ReadControl(program),
                 record, argc, argv};
  record.Start(run.args, platform::WorkingFolder(), path);

  switch (kind.role) {
    case Role::MainProgram: return RunMainProgram(run);
    case Role::DeviceService: return RunDeviceService(run);
    case Role::Launcher:
    case Role::Feedback:
    case Role::DeviceNotice:
    case Role::PhoneInterface:
    case Role::Resident: return RunWaitingProgram(run);
    default: return RunOneShotProgram(run);
  }
}

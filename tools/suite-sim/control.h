#pragma once
// How a suite-sim program behaves, set per program file name by an INI file:
// <machine root>/suite-sim/control.ini (the state root on a real desktop),
// one section per program file name, e.g.
//
//   [Setup.exe]
//   ExitCode=3            exit code (0..255 survive on this system); default 0
//   RunMs=2000            run that long, then end by itself. Default: the main
//                         program, device service, device-notice, phone-
//                         interface and feedback programs run until told
//                         (or killed); every other program ends at once
//   WriteFiles=a.txt|sub/b.txt   Setup only: files written into its "/dir=" folder
//   InstallEdition=1      Setup only: install that edition's programs into the
//   InstallVersion=2.0.0.1          "/dir=" folder with that version (as `install`)
//
//   [DoRevide.exe]
//   IgnoreCloseMutex=1    refuse to close on the update-close mutex (main
//                         program), the close-feedback mutex (feedback) or a
//                         "-u" request (device service)
//   Post1399AfterMs=500   main program: post the "updating" command to the
//                         updater's main dialog that long after start
//
//   [ZuHelper.exe]
//   Resident=1            a program name the suite does not list: instead of
//                         the setup tool, play a helper that runs (and so
//                         keeps its own file in use) until killed or RunMs
#include <optional>
#include <string>
#include <vector>

namespace suite_sim {

struct Control {
  int exitCode = 0;
  std::optional<int> runMs;  // unset: the role's default
  bool ignoreCloseMutex = false;
  std::optional<int> post1399AfterMs;
  bool resident = false;
  std::vector<std::string> writeFiles;
  std::string installEdition;
  std::string installVersion;
};

std::string ControlPath();

// The section of `programName`; defaults when the file or section is missing.
Control ReadControl(const std::string& programName);

}  // namespace suite_sim

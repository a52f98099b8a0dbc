// Runs a program with its standard output sent to a file, as a shell's ">"
// would, and exits with the program's exit code.
//   stdout_to_file <file> <program> [arguments...]
#include <cstdio>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: stdout_to_file <file> <program> [arguments...]\n");
    return 2;
  }
  // freopen keeps descriptor 1, which the started program inherits.
  if (!std::freopen(argv[1], "wb", stdout)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 2;
  }
  std::vector<std::string> arguments(argv + 3, argv + argc);
  std::string error;
  auto process = platform::StartProcess(argv[2], platform::JoinCommandLine(arguments), "",
                                        platform::ShowWindow::Hidden, &error);
  if (!process) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  process->Wait(platform::kInfinite);
  return static_cast<int>(process->ExitCode());
}

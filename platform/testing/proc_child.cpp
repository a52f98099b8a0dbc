// Test helper with a controllable life:
//   proc_child exit <code>              exits at once with <code>
//   proc_child sleep <ms> <code>        sleeps, then exits with <code>
//   proc_child end-by-name <image>      ends processes by image name, exits
//                                       with how many it ended
//   proc_child exit-now <file> <code>   leaves text unflushed in <file>, then
//                                       ExitProcessNow(<code>)
//   proc_child echo <variable>          copies each input line to its output
//                                       after the variable's value, says
//                                       "to stderr" on standard error, exits
//                                       with the count of lines at the input's end
//   proc_child console                  exits with 1 when its standard output
//                                       is a terminal, 0 otherwise
//   proc_child write-output <hex>       writes the bytes spelt in hex through
//                                       console.h's writer, exits with 0 when
//                                       all were written
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/process.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "sleep") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    return std::atoi(argv[3]);
  }
  if (argc == 3 && std::strcmp(argv[1], "end-by-name") == 0) {
    return platform::EndProcessesByImageName(argv[2]);
  }
  if (argc == 4 && std::strcmp(argv[1], "exit-now") == 0) {
    std::FILE* f = std::fopen(argv[2], "w");
    if (!f) return 101;
    std::fputs("buffered", f);
    platform::ExitProcessNow(static_cast<uint32_t>(std::atoi(argv[3])));
  }
  if (argc == 3 && std::strcmp(argv[1], "echo") == 0) {
    const char* value = std::getenv(argv[2]);
#ifdef _WIN32
    // Bytes through unchanged, with no "\r" added.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::fputs("to stderr\n", stderr);
    std::fflush(stderr);  // before any output, even where stderr is buffered
    int lines = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
      std::printf("%s%s", value ? value : "<unset>", line);
      std::fflush(stdout);
      ++lines;
    }
    return lines;
  }
  if (argc == 2 && std::strcmp(argv[1], "console") == 0) return platform::StandardOutputIsTerminal() ? 1 : 0;
  if (argc == 3 && std::strcmp(argv[1], "write-output") == 0) {
    std::string bytes;
    for (const char* hex = argv[2]; hex[0] && hex[1]; hex += 2)
      bytes += static_cast<char>(std::stoi(std::string(hex, 2), nullptr, 16));
    return platform::WriteStandardOutput(bytes) ? 0 : 1;
  }
  return 100;  // misuse
}

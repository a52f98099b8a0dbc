// Test helper: creates a named mutex when told "go" on standard input, prints
// "created" or "existed" ("failed" when the system refused), and keeps the
// handle until its input ends.
//   win_mutex <name>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/named_mutex.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: win_mutex <name>\n");
    return 2;
  }
  std::string line;
  if (!std::getline(std::cin, line) || line != "go") return 2;
  bool existed = false;
  auto mutex = platform::NamedMutex::Create(argv[1], false, &existed);
  std::printf("%s\n", !mutex ? "failed" : existed ? "existed" : "created");
  std::fflush(stdout);
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

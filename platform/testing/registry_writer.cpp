// Test helper: writes <count> DWORD values "<prefix>_<i>" = i to
// HKLM\<key> of the machine root it inherits, one write at a time; exits 0
// when every write succeeded.
//   registry_writer <key> <prefix> <count>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: registry_writer <key> <prefix> <count>\n");
    return 2;
  }
  using namespace platform::registry;
  bool ok = true;
  for (int i = 0, n = std::atoi(argv[3]); i < n; ++i)
    ok = WriteDword(Hive::LocalMachine, argv[1], std::string(argv[2]) + "_" + std::to_string(i),
                    static_cast<uint32_t>(i)) && ok;
  return ok ? 0 : 1;
}

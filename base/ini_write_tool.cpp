// Writes <count> keys "<prefix><n>" into section "Keys" of an INI file, one
// write each, once <start-file> exists (so two copies start together).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/ini.h"
#include "platform/file_io.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <ini-file> <key-prefix> <count> <start-file>\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1], prefix = argv[2], startFile = argv[4];
  const int count = std::stoi(argv[3]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!platform::FileExists(startFile)) {
    if (std::chrono::steady_clock::now() > deadline) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < count; ++i) {
    if (!ini::WriteString(file, "Keys", prefix + std::to_string(i), std::to_string(i))) {
      std::fprintf(stderr, "write %d failed\n", i);
      return 1;
    }
  }
  return 0;
}

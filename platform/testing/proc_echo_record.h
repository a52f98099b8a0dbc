#pragma once
// What proc_echo (the stand-in program that records how it was started)
// left in its working folder.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/files.h"

namespace platform::testing {

// proc_echo's argv (argv[0] first) from `folder`/proc_echo.out, once it
// appears within timeoutMs; empty when it does not.
inline std::vector<std::string> RecordedStart(const std::filesystem::path& folder, int timeoutMs) {
  // Waits for the bytes, not the name: under Wine the renamed record is seen
  // a moment before it opens for reading (a record is never empty).
  const std::filesystem::path out = folder / "proc_echo.out";
  std::string bytes;
  for (int waited = 0; (bytes = ReadFile(out)).empty() && waited < timeoutMs; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::string> args;
  for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(bytes.substr(start, end - start));
  return args;
}

}  // namespace platform::testing

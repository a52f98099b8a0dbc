#pragma once
// What proc_echo (the stand-in program that records how it was started)
// left in its working folder.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/eventually.h"
#include "platform/testing/files.h"

namespace platform::testing {

// proc_echo's argv (argv[0] first) from `folder`/proc_echo.out, once it
// appears within timeoutMs; empty when it does not.
inline std::vector<std::string> RecordedStart(const std::filesystem::path& folder, int timeoutMs) {
  // Waits for the bytes, not the name: under Wine the renamed record is seen
  // a moment before it opens for reading (a record is never empty).
  const std::filesystem::path out = folder / "proc_echo.out";
  std::string bytes;
  Eventually([&] { return !(bytes = ReadFile(out)).empty(); }, std::chrono::milliseconds(timeoutMs));
  std::vector<std::string> args;
  for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(bytes.substr(start, end - start));
  return args;
}

}  // namespace platform::testing

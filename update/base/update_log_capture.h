#pragma once
// Test support: files read and written whole, and the update log's messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "update/base/update_log.h"

namespace update::testing {

inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFileText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// True when `expected` appear in this order among `messages` (others may
// come between them); on failure says which is missing and shows them all.
inline ::testing::AssertionResult InOrder(const std::vector<std::string>& messages,
                                          const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& want : expected) {
    while (at < messages.size() && messages[at] != want) ++at;
    if (at == messages.size()) {
      std::string all;
      for (const auto& m : messages) all += "\n  " + m;
      return ::testing::AssertionFailure() << "not logged (in order): " << want << "\nlog:" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// The log goes to "Logs/update.txt" beside the program only while "Logs/"
// exists: this makes the folder for one test and takes it away again.
class LogCapture {
 public:
  LogCapture() : folder_(GetAppDir() + "Logs") {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  ~LogCapture() { std::filesystem::remove_all(folder_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages so far, without their time stamps.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    std::istringstream in(ReadFileText(folder_ / "update.txt"));
    constexpr size_t kStamp = sizeof("2024-01-31 12:00:00 ") - 1;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line.size() >= kStamp ? line.substr(kStamp) : line);
    }
    return out;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace update::testing

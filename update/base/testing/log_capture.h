#pragma once
// Test support: files read and written whole, and the update log's messages.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/file_tree.h"
#include "platform/testing/files.h"
#include "update/base/update_log.h"

namespace update::testing {

using platform::testing::ReadFile;

// Makes the missing folders on the way; a failure fails the calling test.
inline void WriteFileText(const std::string& path, const std::string& text) {
  ASSERT_TRUE(platform::testing::WriteFile(path, text)) << path;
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

// The messages of a log file, without their time stamps.
inline std::vector<std::string> LogMessagesIn(const std::string& logFile) {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(logFile));
  constexpr size_t kStamp = sizeof("2024-01-31 12:00:00 ") - 1;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line.size() >= kStamp ? line.substr(kStamp) : line);
  }
  return out;
}

// The log goes to "Logs/update.txt" beside the program only while "Logs/"
// exists: this makes the folder for one test and takes it away again.
class LogCapture {
 public:
  LogCapture() : folder_(GetAppDir() + "Logs") {
    platform::DeleteFolderTree(folder_);
    platform::CreateFolders(folder_);
  }
  ~LogCapture() { platform::DeleteFolderTree(folder_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The messages so far, without their time stamps.
  std::vector<std::string> Messages() const { return LogMessagesIn(folder_ + "/update.txt"); }

 private:
  std::string folder_;
};

}  // namespace update::testing

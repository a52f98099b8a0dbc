#pragma once
// A folder of its own for each version-reader test, and reading a file's
// version record as text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testing/temp_folder.h"
#include "platform/version_info.h"

namespace platform::testing {

namespace fs = std::filesystem;

class VersionInfo : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) { return folder_.Write(name, bytes); }
  static std::string Read(const std::string& path, bool* ok) {
    FileVersionInfo info{};
    *ok = ReadFileVersionInfo(path, &info);
    return *ok ? FormatVersion(info.file) + " " + FormatVersion(info.product) : "";
  }
  static std::string Read(const std::string& path) {
    bool ok;
    return Read(path, &ok);
  }
  TempFolder folder_{"pver"};
  const fs::path& dir_ = folder_.path();
};

}  // namespace platform::testing

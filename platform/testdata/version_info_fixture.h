#pragma once
// A folder of its own for each version-reader test, and reading a file's
// version record as text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"
#include "platform/version_info.h"

namespace platform::testing {

namespace fs = std::filesystem;

class VersionInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pver-" + std::to_string(CurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Read(const std::string& path, bool* ok) {
    FileVersionInfo info{};
    *ok = ReadFileVersionInfo(path, &info);
    return *ok ? FormatVersion(info.file) + " " + FormatVersion(info.product) : "";
  }
  static std::string Read(const std::string& path) {
    bool ok;
    return Read(path, &ok);
  }
  fs::path dir_;
};

}  // namespace platform::testing

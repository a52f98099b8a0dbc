#pragma once
// A fresh machine root per test, removed afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine_root.h"

namespace platform::testing {

class TempMachineRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lt-root-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    UseRoot(root_);
  }
  void TearDown() override {
    ::unsetenv("LUMITRACK_SYSROOT");
    ResetMachineRootForTests();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  static void UseRoot(const std::string& root) {
    ::setenv("LUMITRACK_SYSROOT", root.c_str(), 1);
    ResetMachineRootForTests();
  }
  void WriteRootFile(const std::string& relative, const std::string& bytes) {
    auto path = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string root_;
};

}  // namespace platform::testing

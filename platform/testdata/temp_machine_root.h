#pragma once
// A fresh machine root per test, removed afterwards.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/machine_root.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_folder.h"

namespace platform::testing {

class TempMachineRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made here, not with the fixture, so a test can start over with TearDown and SetUp.
    rootFolder_.emplace("lt-root");
    root_ = rootFolder_->text();
    ASSERT_FALSE(root_.empty());
    UseRoot(root_);
  }
  void TearDown() override {
    platform::testing::UnsetEnvironment("LUMITRACK_SYSROOT");
    ResetMachineRootForTests();
    rootFolder_.reset();
  }
  static void UseRoot(const std::string& root) {
    platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root);
    ResetMachineRootForTests();
  }
  void WriteRootFile(const std::string& relative, const std::string& bytes) {
    ASSERT_TRUE(WriteFile(root_ + "/" + relative, bytes)) << relative;
  }
  std::optional<TempFolder> rootFolder_;
  std::string root_;
};

}  // namespace platform::testing

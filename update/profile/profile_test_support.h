#pragma once
// Shared by the profile tests: a machine root with an updater folder in it,
// and the log lines a build writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/machine_root.h"
#include "platform/testdata/temp_machine_root.h"
#include "update/base/testing/log_capture.h"
#include "update/profile/product_profile.h"

namespace update::testing {

namespace fs = std::filesystem;

// A machine root with drives C: and D:, and an empty updater folder.
class ProfileTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    fs::create_directories(root_ + "/drives/c");
    fs::create_directories(root_ + "/drives/d");
    updater_ = root_ + "/drives/c/Program Files/Suite/";
    fs::create_directories(updater_);
  }
  // Puts an edition's launcher beside the updater.
  void AddLauncher(const std::string& name) const { WriteFileText(updater_ + name, "MZ"); }
  static void WriteProductConfig(const std::string& dataFolder, const std::string& text) {
    WriteFileText(dataFolder + "ProductCfg.ini", text);
  }
  static std::string ProgramData(const std::string& sub) { return platform::CommonAppDataDir() + "/" + sub; }
  static std::string Drive(char letter) { return platform::DriveFolder(letter); }

  std::string updater_;
};

}  // namespace update::testing

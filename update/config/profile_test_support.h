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
#include "update/app/update_log.h"
#include "update/config/product_profile.h"

namespace update::testing {

namespace fs = std::filesystem;

inline std::string ReadFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFileText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The log goes to "Logs/update.txt" beside the program only while "Logs/"
// exists: this makes the folder for one test and takes it away again.
class LogCapture {
 public:
  LogCapture() : folder_(GetAppDir() + "Logs") {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~LogCapture() { fs::remove_all(folder_); }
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
  fs::path folder_;
};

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

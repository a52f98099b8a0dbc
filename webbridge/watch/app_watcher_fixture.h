/*
 * Builds an installed suite for AppWatcher tests: drive C under the test root with a Downloads
 * folder, a suite folder whose install program is the recorder, and an uninstall record whose
 * InstallLocation points there. The recorder's output file is named through LT_INSTALL_RECORD, and
 * HandedOver splits it back into one argument list per run. The log is reset and put in test mode
 * so tests can search LogText. watcher_ is built over manager_ with the fixture.
 */
#pragma once
// A suite whose package-install program (install_recorder) writes each
// argument it gets on a line of its own, then "--"; a watcher over a watch
// manager of the test's own, in a machine root with drive C.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "platform/registry.h"
#include "platform/testdata/temp_machine_root.h"
#include "platform/testing/environment.h"
#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "webbridge/base/log_sink.h"
#include "webbridge/base/suite_locator.h"
#include "webbridge/watch/app_watcher.h"

namespace webbridge::testing {

class AppWatcherTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    // Clears the locator's caches so the suite is looked up in this test's root and not in an
    // earlier one's.
    ResetLocatorCachesForTests();
    ResetLogForTests();
    EnterTestMode();
    c_ = root_ + "/drives/c";
    std::filesystem::create_directories(c_ + "/Downloads");
    suite_ = root_ + "/drives/c/Suite";
    std::filesystem::create_directories(suite_);
    record_ = root_ + "/handed.txt";
    platform::testing::SetEnvironment("LT_INSTALL_RECORD", record_);
    std::filesystem::copy_file(INSTALL_RECORDER, suite_ + "/Mivora.exe");
    WriteRootFile("drives/c/Suite/DoRevide.exe", "");
    namespace registry = platform::registry;
    std::string key = codepage::WideToUtf8(UninstallKeyPath(kSuiteInstallerId));
    ASSERT_TRUE(registry::CreateKey(registry::Hive::LocalMachine, key, registry::View::Wow64_64));
    ASSERT_TRUE(registry::WriteString(registry::Hive::LocalMachine, key, "InstallLocation",
                                      "C:\\Suite\\", registry::View::Wow64_64));
    settings_ = codepage::WideToUtf8(GetUserSettingPath());
    ASSERT_FALSE(settings_.empty());
  }
  void TearDown() override {
    // The watcher is destroyed first, so its watches stop before the environment and the log are
    // reset.
    watcher_.reset();
    platform::testing::UnsetEnvironment("LT_INSTALL_RECORD");
    ResetLogForTests();
    TempMachineRoot::TearDown();
  }

  void SetBrowserInstall(const std::string& value) {
    std::filesystem::create_directories(std::filesystem::path(settings_).parent_path());
    std::ofstream(settings_) << "[SoftSetting]\r\nBrowserInstall=" << value << "\r\n";
  }
  // The argument lists the install program was started with, in order.
  std::vector<std::vector<std::string>> HandedOver() {
    // runs begins with one empty list and each "--" opens the next, so the last list, empty or
    // still being written, is dropped: two finished runs give three lists and keep two, and an
    // empty file keeps none.
    std::vector<std::vector<std::string>> runs(1);
    std::istringstream in(platform::testing::ReadFile(record_));
    for (std::string line; std::getline(in, line);) {
      if (line == "--") {
        runs.emplace_back();
      } else {
        runs.back().push_back(line);
      }
    }
    runs.pop_back();
    return runs;
  }
  static std::vector<std::string> Arguments(const std::string& package) {
    return {"AppDwnInstallWnd", "5x", "-AppPath", package};
  }
  static void Write(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(platform::testing::WriteFile(path, bytes)) << path;
  }
  // A browser's download: the partial file renamed to its finished name.
  void Download(const std::string& package, const std::string& bytes) {
    Write(package + ".crdownload", bytes);
    std::filesystem::rename(package + ".crdownload", package);
  }
  bool WatchingC() { return manager_.IsWatching(L"c:\\"); }

  std::string c_, suite_, record_, settings_;
  IWatchDirectoryManager manager_;
  // Members are built in order, so manager_ exists before the watcher binds its reference to it.
  std::unique_ptr<AppWatcher> watcher_ = std::make_unique<AppWatcher>(manager_);
};

}  // namespace webbridge::testing

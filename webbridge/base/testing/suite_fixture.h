#pragma once
// A machine root per test, with helpers to install a stand-in suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/codepage.h"
#include "platform/registry.h"
#include "platform/testdata/temp_machine_root.h"
#include "webbridge/base/log_sink.h"
#include "webbridge/base/suite_locator.h"

namespace webbridge::testing {

class SuiteFixture : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    ResetLogForTests();
    ResetLocatorCachesForTests();
  }
  void TearDown() override {
    ResetLogForTests();
    ResetLocatorCachesForTests();
    TempMachineRoot::TearDown();
  }

  void SetWow64(bool on) { WriteRootFile("machine.ini", on ? "[System]\nWow64=1\n" : ""); }

  // The uninstall record, with the key path taken literally.
  void WriteRecord(const std::wstring& key, const std::string& installLocation) {
    namespace registry = platform::registry;
    std::string k = codepage::WideToUtf8(key);
    ASSERT_TRUE(registry::CreateKey(registry::Hive::LocalMachine, k, registry::View::Wow64_64));
    ASSERT_TRUE(registry::WriteString(registry::Hive::LocalMachine, k, "InstallLocation",
                                      installLocation, registry::View::Wow64_64));
  }

  std::string MakeFolder(const std::string& relative) {
    std::string path = root_ + "/" + relative;
    std::filesystem::create_directories(path);
    return path;
  }

  // An executable file (its content does not matter to the locator).
  std::string MakeFile(const std::string& relative) {
    std::string path = root_ + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    return path;
  }

  // A suite installed as its installer would record it: a Windows folder on
  // drive C, holding "DoRevide.exe".
  void InstallSuite() {
    MakeFile("drives/c/Program Files/Zu ZE Zivud/DoRevide.exe");
    WriteRecord(UninstallKeyPath(kSuiteInstallerId), "C:\\Program Files\\Zu ZE Zivud\\");
  }
};

}  // namespace webbridge::testing

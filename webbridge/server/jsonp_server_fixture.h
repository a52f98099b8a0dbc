#pragma once
// The JSONP server in this process, on its real ports, with a suite installed
// in a machine root of the test's own: proc_echo stands in for the suite's
// main program and a PE fixture for the program that carries its version.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/testdata/temp_machine_root.h"
#include "webbridge/server/jsonp_server.h"
#include "webbridge/server/jsonp_test_support.h"

namespace webbridge::testing {

class JsonpServerTest : public platform::testing::TempMachineRoot {
 protected:
  static constexpr char kUninstallKey[] =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      "{657F323A-E812-4982-80BA-6E2A70E4D7AA}_is1";

  void SetUp() override {
    TempMachineRoot::SetUp();
    suiteDir_ = std::filesystem::path(root_) / "drives/c/Program Files/Zu ZE Zivud";
    std::filesystem::create_directories(suiteDir_);
    namespace registry = platform::registry;
    ASSERT_TRUE(registry::CreateKey(registry::Hive::LocalMachine, kUninstallKey));
    ASSERT_TRUE(registry::WriteString(registry::Hive::LocalMachine, kUninstallKey, "InstallLocation",
                                      "C:\\Program Files\\Zu ZE Zivud\\"));
    // The stand-in records its arguments in its working folder, which is ours.
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    if (server_) server_->Stop();
    server_.reset();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    TempMachineRoot::TearDown();
  }

  void InstallMainProgram() {
    std::filesystem::copy_file(PROC_ECHO, suiteDir_ / "DoRevide.exe",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // The program the suite's version is read from: a copy of a PE fixture
  // ("version64.exe" carries kFixtureProductVersion, "plain64.exe" none).
  void InstallVersionFile(const std::string& fixture) {
    const std::filesystem::path from = std::filesystem::path(PE_FIXTURE_DIR) / fixture;
    ASSERT_TRUE(std::filesystem::is_regular_file(from))
        << from.string() << " was not built: install binutils-mingw-w64-x86-64 and build again";
    // Removed first: the Windows runtime's copy refuses to overwrite a program.
    std::filesystem::remove(suiteDir_ / "Zu ZE Zivud.exe");
    std::filesystem::copy_file(from, suiteDir_ / "Zu ZE Zivud.exe");
  }

  // Starts a server and waits until it listens; its port.
  uint16_t StartServer(const ServerLimits& limits = {}) {
    server_ = std::make_unique<HttpWatchManager>(limits);
    server_->Start();
    for (int i = 0; i < 500 && server_->port() == kNoPort; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server_->port();
  }

  std::vector<std::string> Recorded(int timeoutMs) { return RecordedStart(root_, timeoutMs); }

  std::filesystem::path suiteDir_;
  std::unique_ptr<HttpWatchManager> server_;
};

}  // namespace webbridge::testing

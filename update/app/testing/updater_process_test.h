#pragma once
// The real updater program, started in a machine root of its own with a copy
// of the program in a folder that has "Logs/"; the copy asks a server that
// never answers, so a run stays up until the test ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/ini.h"
#include "platform/command_line.h"
#include "platform/machine_root.h"
#include "platform/message_window.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/termination.h"
#include "platform/testing/environment.h"
#include "platform/testing/eventually.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/window_test_support.h"
#include "update/app/main_dialog.h"
#include "update/app/testing/silent_update_server.h"
#include "update/base/language_pack.h"
#include "update/base/update_commands.h"
#include "update/base/testing/log_capture.h"
#include "update/profile/product_profile.h"

namespace update::testing {

namespace fs = std::filesystem;
using platform::Process;

// The names of the edition the copy serves (no suite launcher beside it).
inline constexpr char kInstanceMutex[] = "TZB9EA8B_69BF_5BF1_B3FD_CDDF68F89525";
inline constexpr char kInstallingMutex[] = "TZB9EA8B_69BF_5BF1_B3FD_CDDFD78G4U5D";
inline constexpr std::uint32_t kSyncMessage = platform::WM_USER + 1;
// The copy's file name, as the system names programs.
inline constexpr char kProgramName[] = UPDATE_PROGRAM_NAME;

inline std::string Acp(std::string_view utf8) { return codepage::Utf8ToAcp(utf8); }

class UpdaterProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appDir_ = root_ + "/app/";
    docsDir_ = root_ + "/docs/";
    fs::create_directories(appDir_ + "Logs");
    fs::create_directories(docsDir_);
    fs::copy_file(UPDATE_PROGRAM, appDir_ + kProgramName);
    server_.ServeUpdatersIn(appDir_);
    platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root_);
    platform::ResetMachineRootForTests();
    // The documents folder comes from the product configuration, so the
    // test knows where the updater keeps its files.
    std::string dataFolder = platform::CommonAppDataDir() + "/Zu ZE Zivud/";
    fs::create_directories(dataFolder);
    std::ofstream(dataFolder + "ProductCfg.ini") << "[Pop]\r\nDocumentPath=" << docsDir_ << "\r\n";
  }

  void TearDown() override {
    for (auto& process : processes_) process->Terminate(1);
  }

  // The profile the copy builds for itself (built here on first use, since
  // building it creates folders).
  const ProductProfile& Profile() {
    if (!profile_) profile_ = BuildProductProfile(appDir_);
    return *profile_;
  }

  Process& Start(const std::string& arguments) { return StartIn(appDir_, arguments); }

  Process& StartIn(const std::string& folder, const std::string& arguments) {
    std::string error;
    auto process = platform::StartProcess(folder + kProgramName, arguments, "",
                                          platform::ShowWindow::Hidden, &error);
    EXPECT_TRUE(process) << error;
    if (!process) throw std::runtime_error(error);
    processes_.push_back(std::move(process));
    return *processes_.back();
  }

  // The running updater's main dialog, once it is findable.
  static platform::WindowHandle WaitForMainDialog() {
    for (int i = 0; i < 500; ++i) {
      if (auto handle = platform::FindWindowByClass(kMainWindowClass)) return handle;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

  static std::uint32_t ExitCodeWithin(Process& process, std::uint32_t ms) {
    return process.Wait(ms) ? process.ExitCode() : platform::kStillActive;
  }

  // The log's messages without their time stamps.
  std::vector<std::string> LogMessages() const { return LogMessagesIn(appDir_); }

  static std::vector<std::string> LogMessagesIn(const std::string& folder) {
    std::string text = platform::testing::ReadFile(folder + "Logs/update.txt");
    std::vector<std::string> messages;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      messages.push_back(line.size() > 20 ? line.substr(20) : line);  // "YYYY-mm-dd HH:MM:SS "
      start = end + 2;
    }
    return messages;
  }

  // True when `expected` appear in this order among the log's messages.
  ::testing::AssertionResult LoggedInOrder(const std::vector<std::string>& expected) const {
    return InOrder(LogMessages(), expected);
  }

  size_t CountLogged(const std::string& message) const { return CountLoggedIn(appDir_, message); }

  static size_t CountLoggedIn(const std::string& folder, const std::string& message) {
    size_t n = 0;
    for (const auto& m : LogMessagesIn(folder)) n += m == message;
    return n;
  }

  SilentUpdateServer server_;
  platform::testing::TempFolder rootFolder_{"lt-startup"};
  std::string root_ = rootFolder_.text(), appDir_, docsDir_;
  std::optional<ProductProfile> profile_;
  std::vector<std::unique_ptr<Process>> processes_;
};

}  // namespace update::testing

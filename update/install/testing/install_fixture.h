#pragma once
// A suite installed by suite-sim in a machine root of its own, with the
// install driver copied into its folder as "update.exe" (the updater lives in
// the suite's folder), and helpers to run the suite's programs, the driver,
// and read back what they recorded and logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/text/ascii.h"
#include "platform/command_line.h"
#include "platform/machine_root.h"
#include "platform/path_rules.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/environment.h"
#include "platform/testing/eventually.h"
#include "platform/testing/temp_folder.h"
#include "tools/suite-sim/record.h"
#include "update/base/testing/log_capture.h"
#include "update/install/version_record.h"

namespace update::testing {

namespace fs = std::filesystem;
using platform::testing::TempFolder;
using platform::testing::WriteFile;

// The exit code of a program the updater ended: on Linux its kill signal's,
// on Windows the code the updater gives TerminateProcess. Either way the
// program records no "exit".
#ifdef _WIN32
inline constexpr std::uint32_t kEndedByUpdater = 0;
#else
inline constexpr std::uint32_t kEndedByUpdater = 128 + 9;
#endif


class InstalledSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made here, not with the fixture, so a test can start over with TearDown and SetUp.
    rootFolder_.emplace(rootName_);
    root_ = rootFolder_->text();
    ASSERT_FALSE(root_.empty());
    platform::testing::UnsetEnvironment("SUITE_SIM_RECORD");
    // Set as UTF-8, which the C runtime's narrow calls would take for the
    // code page.
    platform::UseMachineRoot(root_);
    install_ = root_ + "/Program Files/Zu ZE Zivud/";
  }

  void TearDown() override {
    for (auto& p : started_) p->Terminate(0);
    for (auto& p : started_) p->Wait(5000);
    EndProgramsOfTheRoot();
    rootFolder_.reset();
  }

  // Programs the driver started (the suite after an install) outlive it;
  // on Windows a program that is still starting is not yet seen as one of
  // the machine root's, so they are found by where their files lie. Left
  // running, they would hold the test's output open.
  void EndProgramsOfTheRoot() const {
    auto ours = [&] {
      std::vector<platform::ProcessEntry> programs;
      for (const platform::ProcessEntry& e : platform::ListProcesses())
        if (e.pid != platform::CurrentProcessId() && str::StartsWithIgnoreAsciiCase(e.exePath, root_ + "/"))
          programs.push_back(e);
      return programs;
    };
    // Under Wine a program ended while it is still starting can leave its
    // console host running, holding the test's output open for good. The
    // suite's stand-ins record their start first thing, so each is given the
    // time to; the driver records nothing and is not waited for.
    platform::testing::Eventually(
        [&] {
          std::set<std::int64_t> recorded;
          for (auto& line : suite_sim::ReadRecord(root_ + "/suite-sim/record.jsonl"))
            recorded.insert(line.Number("pid"));
          for (const platform::ProcessEntry& e : ours())
            if (!recorded.count(e.pid) && !str::EqualsIgnoreAsciiCase(e.exePath, install_ + "update.exe")) return false;
          return true;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(platform::testing::Eventually([&] {
      for (const platform::ProcessEntry& e : ours()) platform::TerminateProcessById(e.pid, 1);
      return ours().empty();
    })) << "programs of the test's root still run";
  }

  // suite-sim's installer for `edition` at version 1.0.0.0, plus the driver.
  void InstallSuite(const std::string& edition = "1") {
    ASSERT_EQ(Tool({"install", "--root", root_, "--edition", edition, "--dir", install_, "--version", "1.0.0.0"}), 0);
    fs::copy_file(INSTALL_DRIVER, platform::FsPath(install_ + "update.exe"));
    fs::create_directories(platform::FsPath(install_ + "Logs"));
  }

  // Copies of suite-sim under `names` in `dir`, as suite-sim places them.
  void Place(const std::string& dir, const std::vector<std::string>& names) {
    std::vector<std::string> args = {"place", "--dir", dir};
    for (const auto& n : names) args.insert(args.end(), {"--name", n});
    ASSERT_EQ(Tool(args), 0);
  }

  int Tool(const std::vector<std::string>& args) {
    auto p = platform::StartProcess(SUITE_SIM, platform::JoinCommandLine(args), "", platform::ShowWindow::Hidden);
    if (!p || !p->Wait(60000)) return -1;
    return static_cast<int>(p->ExitCode());
  }

  void Control(const std::string& text) { WriteFile(root_ + "/suite-sim/control.ini", text); }

  platform::Process* Start(const std::string& exe, const std::vector<std::string>& args = {}) {
    auto p = platform::StartProcess(exe, platform::JoinCommandLine(args), "", platform::ShowWindow::Hidden);
    EXPECT_NE(p, nullptr) << exe;
    if (!p) return nullptr;
    started_.push_back(std::move(p));
    return started_.back().get();
  }

  // Runs the driver in the install folder; answers its exit code.
  std::uint32_t Driver(const std::vector<std::string>& args, std::uint32_t limitMs = 120000) {
    platform::Process* p = Start(install_ + "update.exe", args);
    if (!p || !p->Wait(limitMs)) return platform::kStillActive;
    return p->ExitCode();
  }

  std::vector<suite_sim::RecordLine> Record(const std::string& program) const {
    std::vector<suite_sim::RecordLine> lines;
    for (auto& line : suite_sim::ReadRecord(root_ + "/suite-sim/record.jsonl"))
      if (line.Get("program") == program) lines.push_back(line);
    return lines;
  }

  bool Recorded(const std::string& program, const std::string& event) const {
    for (auto& line : Record(program))
      if (line.Get("event") == event) return true;
    return false;
  }

  // Waits until the program has recorded its start (it is then past the
  // point where it takes its mutexes).
  bool Started(const std::string& program, int count = 1) const {
    return platform::testing::Eventually([&] {
      int n = 0;
      for (auto& line : Record(program)) n += line.Get("event") == "start";
      return n >= count;
    });
  }

  std::vector<std::string> LogMessages() const { return LogMessagesIn(install_ + "Logs/update.txt"); }

  size_t CountLogged(const std::string& message) const {
    size_t n = 0;
    for (const auto& m : LogMessages()) n += m == message;
    return n;
  }

  // True when `expected` appear in this order among the log's messages.
  ::testing::AssertionResult LoggedInOrder(const std::vector<std::string>& expected) const {
    return InOrder(LogMessages(), expected);
  }

  static std::optional<std::string> RecordedVersion(const char* key) {
    return platform::registry::ReadString(platform::registry::Hive::LocalMachine, key, "DisplayVersion");
  }

  std::string rootName_ = "lt-install";  // the machine root's folder name, under the temp folder
  std::optional<TempFolder> rootFolder_;
  std::string root_, install_;
  std::vector<std::unique_ptr<platform::Process>> started_;
};

}  // namespace update::testing

// Process-level tests: real copies of suite-sim under the suite's program
// names, each test in a machine root of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/testing/eventually.h"
#include "platform/command_line.h"
#include "platform/machine_root.h"
#include "platform/message_window.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/window_test_support.h"
#include "platform/version_info.h"
#include "tools/suite-sim/editions.h"
#include "tools/suite-sim/installer.h"
#include "tools/suite-sim/record.h"
#include "tools/suite-sim/roles.h"

namespace suite_sim {
namespace {

using platform::testing::Eventually;

namespace fs = std::filesystem;
using platform::NamedMutex;
using Clock = std::chrono::steady_clock;

// Each test gets its own temporary machine root, so the record, control file and installs of one
// test are not seen by another.
class SuiteSim : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::testing::CreateTempFolder("suite_sim");
    ASSERT_FALSE(root_.empty());
    // Pointing the machine-root variable at the temp folder and clearing SUITE_SIM_RECORD makes
    // RecordPath resolve inside this folder.
    platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root_);
    platform::testing::UnsetEnvironment("SUITE_SIM_RECORD");
    // Drops a machine root cached by an earlier test and any Wow64 override, so each test starts
    // from the default view.
    platform::ResetMachineRootForTests();
    platform::registry::SetWow64ForTests(std::nullopt);
  }

  void TearDown() override {
    // Processes still running are killed first and then waited for, up to five seconds each,
    // before their folder is removed.
    for (auto& p : started_) p->Terminate(0);
    for (auto& p : started_) p->Wait(5000);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Runs the setup tool; answers its exit code.
  int Tool(const std::vector<std::string>& args) {
    // SUITE_SIM is the binary run as the setup tool. Answers -1 when it cannot start or does not
    // finish within 60 seconds, and no expected exit code matches that.
    auto p = platform::StartProcess(SUITE_SIM, platform::JoinCommandLine(args), "",
                                    platform::ShowWindow::Hidden);
    if (!p || !p->Wait(60000)) return -1;
    return static_cast<int>(p->ExitCode());
  }

  std::string Install(const std::string& edition, const std::string& version = "") {
    // The answered dir ends in a slash so tests can append program names directly; Install("1")
    // answers <root>/Program Files/Suite 1/.
    std::string dir = root_ + "/Program Files/Suite " + edition;
    std::vector<std::string> args = {"install", "--root", root_, "--edition", edition, "--dir", dir};
    if (!version.empty()) args.insert(args.end(), {"--version", version});
    EXPECT_EQ(Tool(args), 0);
    return dir + "/";
  }

  platform::Process* Start(const std::string& exe, const std::string& arguments = "",
                           const std::string& workDir = "") {
    // started_ owns every started process, so the raw pointer stays valid until TearDown.
    auto p = platform::StartProcess(exe, arguments, workDir, platform::ShowWindow::Hidden);
    EXPECT_NE(p, nullptr) << exe;
    if (!p) return nullptr;
    started_.push_back(std::move(p));
    return started_.back().get();
  }

  void Control(const std::string& text) {
    // Writes the control file the programs read; its sections are named by program file name, as
    // in [Setup.exe].
    fs::create_directories(root_ + "/suite-sim");
    std::ofstream(root_ + "/suite-sim/control.ini", std::ios::binary) << text;
  }

  // Filters the whole record by pid, because all programs of a test append to the same file.
  std::vector<RecordLine> Lines(int pid) const {
    std::vector<RecordLine> lines;
    for (auto& line : ReadRecord(RecordPath()))
      if (line.Number("pid") == pid) lines.push_back(line);
    return lines;
  }
  bool HasEvent(int pid, const std::string& event) const {
    for (auto& line : Lines(pid))
      if (line.Get("event") == event) return true;
    return false;
  }
  bool WaitForEvent(int pid, const std::string& event, int timeoutMs = 10000) const {
    // Polls the record until the event appears, for ten seconds by default.
    return Eventually([&] { return HasEvent(pid, event); }, std::chrono::milliseconds(timeoutMs));
  }

  std::string root_;
  std::vector<std::unique_ptr<platform::Process>> started_;
};

TEST_F(SuiteSim, MainProgramOfEachEditionHoldsItsInstanceMutexExactlyWhileRunningAndClosesOnItsUpdateCloseMutex) {
  // Only the program named Outfitter.exe gets exit code 9, which the exit-code check below expects
  // for edition 5 alone.
  Control("[Outfitter.exe]\nExitCode=9\n");
  for (const Edition& edition : Editions()) {
    SCOPED_TRACE(edition.code);
    const std::string dir = Install(edition.code);
    EXPECT_FALSE(NamedMutex::Exists(edition.suiteInstanceMutex));

    platform::Process* main = Start(dir + edition.mainExe, "/FromUpdate");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(Eventually([&] { return NamedMutex::Exists(edition.suiteInstanceMutex); }));
    ASSERT_TRUE(Eventually([&] { return platform::FindWindowByClass(edition.suiteWindowClass) != 0; }));
    // Editions whose running mutex name is empty skip this check.
    if (*edition.suiteRunningMutex) {
      EXPECT_TRUE(NamedMutex::Exists(edition.suiteRunningMutex));
    }
    // Wait timing out here means the program is still running.
    EXPECT_FALSE(main->Wait(300)) << "a main program runs until told";
    EXPECT_TRUE(NamedMutex::Exists(edition.suiteInstanceMutex));

    bool existed = true;
    // Holding the update-close mutex is the signal. The handle lives until the end of this
    // iteration, so it is gone before the next edition starts.
    auto close = NamedMutex::Create(edition.updateCloseMutex, true, &existed);
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(main->Wait(10000));
    EXPECT_FALSE(NamedMutex::Exists(edition.suiteInstanceMutex)) << "gone when the program is";
    EXPECT_EQ(main->ExitCode(), std::string_view(edition.code) == "5" ? 9u : 0u);

    auto lines = Lines(main->pid());
    // The lines must include at least start, the closing reason and exit.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front().Get("event"), "start");
    EXPECT_EQ(lines.front().Get("role"), "main");
    EXPECT_EQ(lines.front().Get("edition"), edition.code);
    EXPECT_EQ(lines.front().argv, std::vector<std::string>{"/FromUpdate"});
    EXPECT_TRUE(HasEvent(main->pid(), "closing: update-close mutex"));
    EXPECT_EQ(lines.back().Get("event"), "exit");
  }
}

TEST_F(SuiteSim, MainProgramThatRefusesToCloseKeepsRunningAndItsMutex) {
  const std::string dir = Install("1");
  // IgnoreCloseMutex makes the program record once that it ignores the signal and then keep
  // running.
  Control("[DoRevide.exe]\nIgnoreCloseMutex=1\n");
  const Edition& zu = *FindEdition("1");
  platform::Process* main = Start(dir + "DoRevide.exe");
  ASSERT_TRUE(Eventually([&] { return NamedMutex::Exists(zu.suiteInstanceMutex); }));
  bool existed = true;
  auto close = NamedMutex::Create(zu.updateCloseMutex, true, &existed);
  ASSERT_TRUE(WaitForEvent(main->pid(), "ignoring: update-close mutex"));
  // Half a second after the signal the program is still up and still holds its instance mutex.
  EXPECT_FALSE(main->Wait(500));
  EXPECT_TRUE(NamedMutex::Exists(zu.suiteInstanceMutex));
}

TEST_F(SuiteSim, SecondMainProgramLeavesTheFirstOneItsMutex) {
  const std::string dir = Install("1");
  const Edition& zu = *FindEdition("1");
  platform::Process* first = Start(dir + "DoRevide.exe");
  ASSERT_TRUE(Eventually([&] { return NamedMutex::Exists(zu.suiteInstanceMutex); }));
  platform::Process* second = Start(dir + "DoRevide.exe");
  // The second instance finds the instance mutex taken, records that and ends, while the first
  // keeps running.
  ASSERT_TRUE(second->Wait(10000));
  EXPECT_TRUE(HasEvent(second->pid(), "already running"));
  EXPECT_FALSE(first->Wait(0));
  EXPECT_TRUE(NamedMutex::Exists(zu.suiteInstanceMutex));
}

TEST_F(SuiteSim, MainWindowFoundByClassReceivesTheVersionWrittenMessage) {
  const std::string dir = Install("11");
  const Edition& larkspur = *FindEdition("11");
  platform::Process* main = Start(dir + "LarkspurMobile.exe");
  platform::WindowHandle window = 0;
  ASSERT_TRUE(Eventually([&] { return (window = platform::FindWindowByClass(larkspur.suiteWindowClass)) != 0; }));
  // The message is posted with both parameters zero, and the record must show the same values
  // back.
  ASSERT_TRUE(platform::PostMessage(window, kSuiteVersionWritten, 0, 0));
  ASSERT_TRUE(WaitForEvent(main->pid(), "received 1364"));
  for (auto& line : Lines(main->pid()))
    if (line.Get("event") == "received 1364") {
      EXPECT_EQ(line.Number("wParam"), 0);
      EXPECT_EQ(line.Number("lParam"), 0);
    }
}

TEST_F(SuiteSim, MainProgramPostsTheUpdatingNoticeToTheUpdatersMainDialogWhenAsked) {
  // The test publishes a window under the updater's class and records what it receives. PumpUntil
  // dispatches this process's messages until the update command arrives.
  platform::testing::EnsureApplication();
  platform::testing::RecordingWindow updater;
  ASSERT_TRUE(updater.Publish(kUpdaterWindowClass));
  const std::string dir = Install("1");
  // Post1399AfterMs asks the main program to post the updating notice 200 ms after it starts.
  Control("[DoRevide.exe]\nPost1399AfterMs=200\n");
  platform::Process* main = Start(dir + "DoRevide.exe");
  ASSERT_TRUE(platform::testing::PumpUntil([&] { return updater.Count(kUpdateCommand) > 0; }));
  for (auto& got : updater.got)
    if (got.msg == kUpdateCommand) {
      EXPECT_EQ(got.wParam, kUpdatingNotice);
      EXPECT_EQ(got.lParam, 0);
    }
  EXPECT_TRUE(WaitForEvent(main->pid(), "posted 1399"));
}

TEST_F(SuiteSim, FeedbackProgramEndsOnTheCloseFeedbackMutexOfTheEditionBesideIt) {
  struct Case {
    const char* edition;
    const char* mutex;
  } cases[] = {{"1", "ZuCloseFeedBackMutex"}, {"11", "LarkspurCloseFeedBackMutex"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    const std::string dir = Install(c.edition);
    platform::Process* feedback = Start(dir + "Feedback.exe");
    ASSERT_TRUE(WaitForEvent(feedback->pid(), "start"));
    // Another edition's signal is not ours.
    const char* other = std::string_view(c.edition) == "1" ? "LarkspurCloseFeedBackMutex" : "ZuCloseFeedBackMutex";
    {
      // The inner scope releases the other edition's mutex before the right one is created, and
      // holding it for 400 ms must not end the program.
      bool existed = true;
      auto wrong = NamedMutex::Create(other, true, &existed);
      EXPECT_FALSE(feedback->Wait(400));
    }
    bool existed = true;
    // Each feedback program watches only the close-feedback mutex of the edition it is installed
    // with.
    auto close = NamedMutex::Create(c.mutex, true, &existed);
    ASSERT_TRUE(feedback->Wait(10000));
    EXPECT_EQ(feedback->ExitCode(), 0u);
    EXPECT_TRUE(HasEvent(feedback->pid(), "closing: close-feedback mutex"));
  }
}

TEST_F(SuiteSim, DeviceServiceStartedWithDashUEndsTheRunningService) {
  const std::string dir = Install("1");
  const std::string service = dir + "VeZorevoDavaruRodozer.exe";
  // The plain run holds the service-running mutex for its program name and waits for the quit
  // mutex.
  platform::Process* running = Start(service);
  ASSERT_TRUE(WaitForEvent(running->pid(), "start"));
  EXPECT_FALSE(running->Wait(300));

  // The -u run creates the quit mutex and waits, up to five seconds, for the running mutex to
  // disappear.
  platform::Process* quitter = Start(service, "-u");
  ASSERT_TRUE(quitter->Wait(10000));
  EXPECT_TRUE(running->Wait(0)) << "the running service is gone when the -u run ends";
  EXPECT_EQ(quitter->ExitCode(), 0u);
  EXPECT_TRUE(HasEvent(running->pid(), "closing: quit request"));
  EXPECT_TRUE(HasEvent(quitter->pid(), "service quit"));
  // Only the program path is left out of argv, so the switch is recorded as the sole argument.
  EXPECT_EQ(Lines(quitter->pid()).front().argv, std::vector<std::string>{"-u"});
}

TEST_F(SuiteSim, DeviceServiceThatRefusesLetsTheDashURunEndAnyway) {
  const std::string dir = Install("11");
  const std::string service = dir + "LarkspurMobileDeviceService.exe";
  // With the close signal ignored the running mutex stays, so the -u run gives up after its
  // five-second limit and still exits; 20 s leaves margin.
  Control("[LarkspurMobileDeviceService.exe]\nIgnoreCloseMutex=1\n");
  platform::Process* running = Start(service);
  ASSERT_TRUE(WaitForEvent(running->pid(), "start"));
  platform::Process* quitter = Start(service, "-u");
  ASSERT_TRUE(quitter->Wait(20000));
  EXPECT_TRUE(HasEvent(quitter->pid(), "service did not quit"));
  EXPECT_FALSE(running->Wait(0));
}

TEST_F(SuiteSim, SetupTakesExitCodeAndRunTimeFromControlRecordsArgumentsExactlyAndWritesIntoItsDir) {
  const std::string dir = Install("1");
  const std::string package = root_ + "/Docs/update temp/pkg";
  ASSERT_EQ(Tool({"place", "--dir", package, "--name", "Setup.exe"}), 0);
  // WriteFiles lists paths relative to the setup's dir, separated by |. The ../ entry would land
  // outside the dir and is expected to be refused with a refused file event.
  Control("[Setup.exe]\nExitCode=3\nRunMs=700\nWriteFiles=installed.txt | sub/more.txt | ../escape.txt\n");

  // Exercises argument parsing. Quotes are removed, doubled spaces and a tab inside quotes are
  // kept, and \" gives a literal quote, as the expected argv below shows.
  const std::string arguments = " /ltsilent /verysilent /LangType=\"ZH-CN\" /dir=\"" + dir +
                                "\" \"two  spaces\" say\\\"hi\\\" \"tab\there\"";
  auto begin = Clock::now();
  platform::Process* setup = Start(package + "/Setup.exe", arguments);
  // The setup must still be running after 200 ms and must take at least RunMs of 700 ms, checked
  // both by the test clock and by the record's epochMs.
  EXPECT_FALSE(setup->Wait(200)) << "runs for RunMs";
  ASSERT_TRUE(setup->Wait(10000));
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(700));
  EXPECT_EQ(setup->ExitCode(), 3u);

  auto lines = Lines(setup->pid());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().Get("role"), "setup");
  EXPECT_EQ(lines.front().argv, (std::vector<std::string>{"/ltsilent", "/verysilent", "/LangType=ZH-CN",
                                                          "/dir=" + dir, "two  spaces", "say\"hi\"",
                                                          "tab\there"}));
  EXPECT_GE(lines.back().Number("epochMs") - lines.front().Number("epochMs"), 700);
  EXPECT_EQ(lines.back().Number("exitCode"), 3);

  EXPECT_TRUE(fs::is_regular_file(dir + "installed.txt"));
  EXPECT_TRUE(fs::is_regular_file(dir + "sub/more.txt"));
  EXPECT_FALSE(fs::exists(root_ + "/Program Files/escape.txt"));
  EXPECT_TRUE(HasEvent(setup->pid(), "refused file"));
}

TEST_F(SuiteSim, SetupCanInstallANewVersionOfTheSuite) {
  const std::string dir = Install("1", "1.0.0.7");
  const std::string package = root_ + "/pkg";
  ASSERT_EQ(Tool({"place", "--dir", package, "--name", "Setup.exe"}), 0);
  Control("[Setup.exe]\nInstallEdition=1\nInstallVersion=3.1.0.12\n");
  // The suite may still run while its files are replaced.
  platform::Process* launcher = Start(dir + "Zu ZE Zivud.exe");
  // The launcher ends by itself, because a launcher without RunMs waits zero time.
  ASSERT_TRUE(launcher->Wait(10000));
  platform::Process* device = Start(dir + "ZuZoruzoZediza.exe");
  ASSERT_TRUE(WaitForEvent(device->pid(), "start"));

  platform::Process* setup = Start(package + "/Setup.exe", "/dir=\"" + dir + "\"");
  ASSERT_TRUE(setup->Wait(60000));
  EXPECT_EQ(setup->ExitCode(), 0u);
  EXPECT_TRUE(HasEvent(setup->pid(), "installed"));
  // The running program's file is replaced too (on Windows it is moved
  // aside, as a running program's file cannot be replaced in place there).
  for (const char* program : {"Zu ZE Zivud.exe", "ZuZoruzoZediza.exe"}) {
    platform::FileVersionInfo info{};
    ASSERT_TRUE(platform::ReadFileVersionInfo(dir + program, &info)) << program;
    EXPECT_EQ(platform::FormatVersion(info.file), "3.1.0.12") << program;
  }
  EXPECT_FALSE(device->Wait(0)) << "and keeps running";
  EXPECT_EQ(platform::registry::ReadString(platform::registry::Hive::LocalMachine, kUninstallKey,
                                           "DisplayVersion"),
            "3.1.0.12");
}

TEST_F(SuiteSim, OneShotProgramsRecordWhatTheyGetAndExitZero) {
  const std::string dir = Install("1");
  const std::string v5 = root_ + "/Program Files/RiRududu V5";
  // Places ViRozaze.exe outside the install dir, where the new-generation case runs it from.
  ASSERT_EQ(Tool({"place", "--dir", v5, "--name", "ViRozaze.exe"}), 0);
  const std::string pkg = root_ + "/pkg";
  ASSERT_EQ(Tool({"place", "--dir", pkg, "--name", "update_before.exe", "--name", "update_after.exe"}), 0);
  struct Case {
    std::string exe, arguments, workDir, role;
    std::vector<std::string> argv;
  } cases[] = {
      {dir + "Mivora.exe", " AppDwnInstallWnd 5x -AppPath \"/home/u/Down loads/game.apk\"", "", "package-installer",
       {"AppDwnInstallWnd", "5x", "-AppPath", "/home/u/Down loads/game.apk"}},
      {dir + "DoRevide.exe", "FromWeb&a%20b", "", "main", {"FromWeb&a%20b"}},
      {v5 + "/ViRozaze.exe", "", v5, "new-generation", {}},
      {pkg + "/update_before.exe", "\"" + dir + "\"", "", "update-before", {dir}},
      {pkg + "/update_after.exe", "\"" + dir + "\"", "", "update-after", {dir}},
      {dir + "uninstall.exe", " /LTSILENT /VERYSILENT", "", "uninstaller", {"/LTSILENT", "/VERYSILENT"}},
  };
  // RunMs=0 makes the main program case end right away instead of running until told.
  Control("[DoRevide.exe]\nRunMs=0\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    // Each case checks role, argv, the executable path, and cwd where a working dir is given. Text
    // such as & and %20 must come through unchanged.
    platform::Process* p = Start(c.exe, c.arguments, c.workDir);
    ASSERT_TRUE(p->Wait(10000));
    EXPECT_EQ(p->ExitCode(), 0u);
    auto lines = Lines(p->pid());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().Get("role"), c.role);
    EXPECT_EQ(lines.front().argv, c.argv);
    EXPECT_EQ(lines.front().Get("path"), c.exe);
    if (!c.workDir.empty()) {
      EXPECT_EQ(lines.front().Get("cwd"), c.workDir);
    }
    EXPECT_EQ(lines.back().Get("event"), "exit");
  }
}

TEST_F(SuiteSim, InstallStampsTheVersionAndWritesTheUninstallRecordInTheMachinesView) {
  // Runs the install once as a 64-bit machine and once as a Wow64 machine, by rewriting
  // machine.ini and clearing the cached machine root.
  for (bool wow64 : {false, true}) {
    SCOPED_TRACE(wow64);
    std::ofstream(root_ + "/machine.ini", std::ios::binary) << "[System]\nWow64=" << (wow64 ? 1 : 0) << "\n";
    platform::ResetMachineRootForTests();
    const std::string version = wow64 ? "2.5.100.7" : "3.1.0.12";
    const std::string dir = Install("1", version);

    // Every program of the edition must carry the version as both file version and product
    // version.
    for (const std::string& name : ProgramsOf(*FindEdition("1"))) {
      SCOPED_TRACE(name);
      platform::FileVersionInfo info{};
      ASSERT_TRUE(platform::ReadFileVersionInfo(dir + name, &info));
      EXPECT_EQ(platform::FormatVersion(info.file), version);
      EXPECT_EQ(platform::FormatVersion(info.product), version);
    }
    EXPECT_TRUE(fs::is_regular_file(dir + "DoRevide.exe"));
    EXPECT_TRUE(fs::is_regular_file(dir + "Mivora.exe"));

    using namespace platform::registry;
    const std::string wowKey = std::string(kUninstallKey).insert(9, "Wow6432Node\\");
    const std::string key = wow64 ? wowKey : kUninstallKey;
    // Both paths named literally, so the view of this test process is moot.
    EXPECT_EQ(ReadString(Hive::LocalMachine, key, "InstallLocation", View::Wow64_64), dir);
    EXPECT_EQ(ReadString(Hive::LocalMachine, key, "DisplayVersion", View::Wow64_64), version);
    EXPECT_EQ(ReadString(Hive::LocalMachine, key, "UninstallString", View::Wow64_64), dir + "uninstall.exe");
    if (!wow64) {
      // A native install writes no Wow6432Node copy.
      EXPECT_FALSE(KeyExists(Hive::LocalMachine, wowKey, View::Wow64_64));
    }
    // The version record as the updater sees it, under both of its keys.
    for (const char* record : {update::kVersionRecordKey, update::kVersionRecordKeyWow64})
      EXPECT_EQ(ReadString(Hive::LocalMachine, record, "DisplayVersion", View::Native), version) << record;
  }
}

TEST_F(SuiteSim, SetupToolRefusesBadInputAndWritesNothing) {
  const std::string dir = root_ + "/suite";
  // Each entry breaks one rule: an unknown edition, a three-part version, a part of 65536, a
  // missing --root, a name leaving the dir, place without a name, --root without a value, and a
  // bare uninstall.
  const std::vector<std::string> bad[] = {
      {"install", "--root", root_, "--edition", "4", "--dir", dir},
      {"install", "--root", root_, "--edition", "1", "--dir", dir, "--version", "1.2.3"},
      {"install", "--root", root_, "--edition", "1", "--dir", dir, "--version", "1.2.3.65536"},
      {"install", "--edition", "1", "--dir", dir},
      {"place", "--dir", dir, "--name", "../x.exe"},
      {"place", "--dir", dir},
      {"install", "--root"},
      {"uninstall"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(platform::JoinCommandLine(args));
    // Every one of these runs must exit with 2.
    EXPECT_EQ(Tool(args), 2);
  }
  // No refused run may leave a folder, a file or an uninstall key behind.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(fs::exists(root_ + "/x.exe"));
  EXPECT_FALSE(platform::registry::KeyExists(platform::registry::Hive::LocalMachine, kUninstallKey));
}

}  // namespace
}  // namespace suite_sim

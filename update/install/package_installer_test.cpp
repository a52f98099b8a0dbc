// The installer's own steps run by the install driver from a suite installed
// by suite-sim: packages made by the reference server's publish, the
// package's Setup and helper programs played by suite-sim, the outcome
// reported to the reference server.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/testing/child_process.h"
#include "platform/testing/environment.h"
#include "platform/testing/window_test_support.h"
#include "platform/testing/files.h"
#include "update/base/update_commands.h"
#include "update/install/package_entries.h"
#include "update/install/package_installer.h"
#include "update/install/testing/install_fixture.h"
#include "update/install/unpack.h"
#include "update/profile/option_flags.h"
#include "update/profile/product_profile.h"

namespace update::testing {
namespace {

constexpr char kVersion[] = "2.0.0.0";

class PackageInstallerTest : public InstalledSuite {
 protected:
  void SetUp() override {
    InstalledSuite::SetUp();
    ASSERT_NO_FATAL_FAILURE(InstallSuite("1"));
    server_ = std::make_unique<platform::testing::ChildProcess>(
        UPDATE_SERVER, std::vector<std::string>{"serve", "--root", root_ + "/server", "--port", "0"});
    std::string line;
    const std::string prefix = "update-server listening on http://";
    ASSERT_TRUE(server_->ReadLine(&line) && line.starts_with(prefix))
        << "the reference server did not start: " << line;
    WriteFile(install_ + "Servers.ini", "[1]\nUpdateServer=http://" + line.substr(prefix.size()) + "\n");
    release_ = root_ + "/release/";
    fs::create_directories(release_);
  }

  void TearDown() override {
    // The suite's main program that the outcome started runs until closed;
    // the installed suite's teardown ends it with the root's other programs.
    server_.reset();
    InstalledSuite::TearDown();
  }

  // Publishes release_ as a package of `updateType` and lays it where the
  // download step would; answers its path.
  std::string Publish(int updateType) {
    platform::testing::ChildProcess publish(
        UPDATE_SERVER, {"publish", "--root", root_ + "/server", "--edition", "1", "--version", kVersion,
                        "--from-folder", release_, "--update-type", std::to_string(updateType)});
    std::string line, out;
    while (publish.ReadLine(&line)) out += line + "\n";
    EXPECT_EQ(publish.Wait(), 0) << out;
    const std::string package = root_ + "/download/" + kVersion + "_" + std::to_string(updateType) + "_update.zip";
    fs::create_directories(root_ + "/download");
    fs::copy_file(root_ + "/server/packages/1/" + kVersion + "/update_" + kVersion + ".zip", package);
    return package;
  }

  std::uint32_t Install(const std::string& package, int updateType, std::uint32_t options = 0,
                        std::uint32_t setupLimitMs = 180000) {
    return Driver({"package", package, std::to_string(updateType), kVersion, std::to_string(options),
                   std::to_string(setupLimitMs), "--fast"});
  }

  std::vector<std::string> HostCalls() const {
    std::vector<std::string> calls;
    std::ifstream in(root_ + "/install_driver/host.txt");
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  std::vector<std::string> FeedbackReports() const {
    std::vector<std::string> reports;
    std::ifstream in(root_ + "/server/feedback.log", std::ios::binary);
    for (std::string line; std::getline(in, line);) reports.push_back(line);
    return reports;
  }

  // The single report the server received holds `msg` and `info` verbatim.
  ::testing::AssertionResult ReportedOnce(const std::string& msg, const std::string& info) const {
    auto reports = FeedbackReports();
    if (reports.size() != 1) return ::testing::AssertionFailure() << reports.size() << " reports";
    if (reports[0].find("msg=" + msg + "&") == std::string::npos ||
        reports[0].find(info) == std::string::npos)
      return ::testing::AssertionFailure() << "report: " << reports[0];
    return ::testing::AssertionSuccess();
  }

  // The arguments Setup.exe gets for `folder`, as split by the program.
  std::vector<std::string> SetupArgv(const std::string& folder) const {
    return {"/ltsilent", "/verysilent", "/LangType=" + BuildProductProfile(install_).langType, "/dir=" + folder};
  }

  static std::string UnpackFolder(const std::string& package) { return UnpackFolderFor(package) + "/"; }

  // Installs `package` and holds the installer inside the suite's shut-down,
  // after it unpacked the package and before it uses any file of it: the
  // suite's device service ignores the quit request, so the installer waits
  // on its "-u" run until `tamper` has changed the unpack folder and the test
  // ends the service. Answers the driver's exit code.
  std::uint32_t InstallTamperedAfterUnpack(const std::string& package, int updateType,
                                           const std::function<void(const std::string& unpacked)>& tamper) {
    Control(std::string("[") + kDeviceService + "]\nIgnoreCloseMutex=1\n");
    platform::Process* service = Start(install_ + kDeviceService);
    if (!service || !Started(kDeviceService)) return platform::kStillActive;
    platform::Process* driver = Start(install_ + "update.exe", {"package", package, std::to_string(updateType),
                                                                kVersion, "0", "180000", "--fast"});
    if (!driver) return platform::kStillActive;
    EXPECT_TRUE(platform::testing::Eventually([&] { return Recorded(kDeviceService, "asked service to quit"); },
                                              std::chrono::seconds(60)))
        << "the installer never reached the shut-down";
    tamper(UnpackFolder(package));
    service->Terminate(0);
    if (!driver->Wait(120000)) return platform::kStillActive;
    return driver->ExitCode();
  }

  bool LoggedStartingWith(const std::string& prefix) const {
    for (const std::string& message : LogMessages())
      if (message.starts_with(prefix)) return true;
    return false;
  }

  static constexpr char kDeviceService[] = "VeZorevoDavaruRodozer.exe";

  std::string Read(const std::string& path) const { return platform::testing::ReadFile(path); }

  std::unique_ptr<platform::testing::ChildProcess> server_;
  std::string release_;
};

// Setup's exit code decides; a Setup still running at the bound counts as
// failed with the still-running code while it goes on.
TEST_F(PackageInstallerTest, AFullPackageIsJudgedBySetupsExitCode) {
  struct Case {
    const char* name;
    const char* control;
    std::uint32_t limitMs;
    int code;
  } cases[] = {
      {"succeeds", "ExitCode=0", 180000, 0},
      {"fails", "ExitCode=1", 180000, 1},
      {"outruns the bound", "RunMs=4000", 300, 259},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(Place(release_, {"Setup.exe"}));
    WriteFile(release_ + "data/new.txt", "package data");
    const std::string package = Publish(0);
    Control(std::string("[Setup.exe]\n") + c.control + "\n");

    EXPECT_EQ(Install(package, 0, 0, c.limitMs), c.code == 0 ? 0u : 1u);

    auto setup = Record("Setup.exe");
    ASSERT_FALSE(setup.empty());
    EXPECT_EQ(setup.front().argv, SetupArgv(install_));
    EXPECT_FALSE(fs::exists(install_ + "data/new.txt")) << "a full package is never copied by the updater";
    EXPECT_TRUE(LoggedInOrder({"解压完成", "更新update.exe完成", "杀死服务于进程完成",
                               "安装包运行参数 /ltsilent /verysilent /LangType=\"" +
                                   BuildProductProfile(install_).langType + "\" /dir=\"" + install_ + "\"",
                               "运行安装包结束", "运行安装包结束", "获取返回值",
                               "安装完成返回值:" + std::to_string(c.code),
                               "执行安装包：" + UnpackFolder(package) + "Setup.exe"}));
    const std::string info = "info:[insertdir=" + install_ + ",CopyFileExitCode=-1," +
                             (c.code == 0 ? "InsertExitCode=" : "ExitCodeProcess=") + std::to_string(c.code) +
                             ",copyfailfile=]";
    if (c.code == 0) {
      EXPECT_TRUE(ReportedOnce("Update Success", info));
      EXPECT_EQ(HostCalls(), (std::vector<std::string>{"MarkUpdateFinished", "RunFinishingSteps", "Wait 5000",
                                                       "CloseUpdater"}));
      EXPECT_TRUE(LoggedInOrder({"更新成功发送反馈", "启动LAUNCHER程序,带/FromUpdate参数", "无p2p参数，启动程序后退出"}));
    } else {
      EXPECT_TRUE(ReportedOnce("Update Fail", info));
      EXPECT_EQ(HostCalls(), (std::vector<std::string>{"ShowStatus ", "Wait 5000", "CloseUpdater"}));
      EXPECT_TRUE(LoggedInOrder({"更新失败", "更新失败发送反馈"}));
    }
    ASSERT_TRUE(Started("DoRevide.exe")) << "the suite is started again either way";
    EXPECT_EQ(Record("DoRevide.exe").front().argv, std::vector<std::string>{"/FromUpdate"});
    // A Setup past the bound goes on by itself; it ends before the next case.
    EXPECT_TRUE(platform::testing::Eventually([&] { return Recorded("Setup.exe", "exit"); }, std::chrono::milliseconds(15000)));
  }
}

TEST_F(PackageInstallerTest, AFullPackageWhoseSetupCannotStartFailsWithBothCodesMinusOne) {
  WriteFile(release_ + "readme.txt", "no Setup.exe in here");
  const std::string package = Publish(0);

  EXPECT_EQ(Install(package, 0), 1u);

  EXPECT_TRUE(LoggedInOrder({"安装完成返回值:-1", "更新失败"}));
  EXPECT_TRUE(ReportedOnce("Update Fail",
                           "info:[insertdir=" + install_ + ",CopyFileExitCode=-1,ExitCodeProcess=-1,copyfailfile=]"));
  // The suite is started again here too.
  ASSERT_TRUE(Started("DoRevide.exe")) << "the suite is started again after a failed install";
  EXPECT_EQ(Record("DoRevide.exe").front().argv, std::vector<std::string>{"/FromUpdate"});
}

TEST_F(PackageInstallerTest, AnIncrementalPackageIsCopiedAndNeverRunsSetup) {
  ASSERT_NO_FATAL_FAILURE(Place(release_, {"Setup.exe"}));
  WriteFile(release_ + "data/new.txt", "package data");
  const std::string package = Publish(2);

  EXPECT_EQ(Install(package, 2), 0u);

  EXPECT_TRUE(Record("Setup.exe").empty());
  EXPECT_EQ(Read(install_ + "data/new.txt"), "package data");
  EXPECT_EQ(RecordedVersion(kVersionRecordKey), kVersion);
  EXPECT_TRUE(LoggedInOrder({"解压完成", "杀死服务于进程完成", "********** 增量更新完成 **********",
                             "执行增量更新完成：", "更新成功发送反馈"}));
  EXPECT_TRUE(ReportedOnce("Update Success",
                           "info:[insertdir=" + install_ + ",CopyFileExitCode=0,InsertExitCode=-1,copyfailfile=]"));
  EXPECT_EQ(HostCalls().front(), "ShowStatus ") << "the incremental copy shows its status text first";
}

TEST_F(PackageInstallerTest, ThePackagesUpdaterIsStagedAndItsHelpersRunAroundTheInstall) {
  ASSERT_NO_FATAL_FAILURE(Place(release_, {"Setup.exe", "update_before.exe", "update_after.exe"}));
  WriteFile(release_ + "update.exe", "the next updater");
  const std::string package = Publish(0);
  const std::string unpacked = UnpackFolder(package);

  EXPECT_EQ(Install(package, 0), 0u);

  EXPECT_EQ(Read(install_ + "update/update.exe"), "the next updater");
  EXPECT_NE(Read(install_ + "update.exe"), "the next updater") << "the running updater stays";
  for (const char* helper : {"update_before.exe", "update_after.exe"}) {
    auto lines = Record(helper);
    ASSERT_FALSE(lines.empty()) << helper << " did not run";
    EXPECT_EQ(lines.front().argv, std::vector<std::string>{install_});
  }
  EXPECT_TRUE(LoggedInOrder({"更新update.exe完成", "杀死服务于进程完成", "发现更新前文件" + unpacked + "update_before.exe",
                             "安装包运行参数 /ltsilent /verysilent /LangType=\"" +
                                 BuildProductProfile(install_).langType + "\" /dir=\"" + install_ + "\"",
                             "执行安装包：" + unpacked + "Setup.exe", "发现更新后程序" + unpacked + "update_after.exe"}));
  EXPECT_EQ(HostCalls().front(), "Wait 5000") << "the pause after the pre-update program";
}

TEST_F(PackageInstallerTest, MovingToTheNewGenerationInstallsBesideAndUninstallsTheOldOne) {
  const std::string v5 = root_ + "/Program Files/RiRududu V5/";
  ASSERT_NO_FATAL_FAILURE(Place(v5, {"ViRozaze.exe"}));
  ASSERT_NO_FATAL_FAILURE(Place(release_, {"Setup.exe"}));
  const std::string package = Publish(0);

  EXPECT_EQ(Install(package, 0, kOptUpdateToV5), 0u);

  ASSERT_FALSE(Record("Setup.exe").empty());
  EXPECT_EQ(Record("Setup.exe").front().argv, SetupArgv(v5));
  ASSERT_TRUE(Started("ViRozaze.exe"));
  EXPECT_TRUE(Record("ViRozaze.exe").front().argv.empty());
  EXPECT_EQ(fs::path(Record("ViRozaze.exe").front().Get("cwd")), fs::path(v5).parent_path());
  ASSERT_TRUE(Started("uninstall.exe"));
  EXPECT_EQ(Record("uninstall.exe").front().argv, (std::vector<std::string>{"/LTSILENT", "/VERYSILENT"}));
  EXPECT_EQ(HostCalls(), (std::vector<std::string>{"MarkUpdateFinished", "RunClosingSteps", "CloseUpdater"}));
  EXPECT_TRUE(LoggedInOrder({"启动V5", "启动路径为：" + v5 + "ViRozaze.exe", "V3卸载路径为" + install_ + "uninstall.exe",
                             "运行卸载V3开始", "运行卸载V3结束"}));
  EXPECT_TRUE(FeedbackReports().empty()) << "a move to the new generation reports nothing";
  EXPECT_TRUE(Record("DoRevide.exe").empty());
}

// A package with an entry that cannot be read is not installed at all: the
// suite keeps running untouched and nothing is reported as installed.
TEST_F(PackageInstallerTest, APackageWithABrokenEntryStopsBeforeAnythingIsTouched) {
  ASSERT_NO_FATAL_FAILURE(Place(release_, {"Setup.exe"}));
  WriteFile(release_ + "z_last.txt", std::string(4096, 'z'));
  const std::string package = Publish(0);
  {
    // Damage the last entry's data (the central directory stays readable).
    std::string bytes = Read(package);
    const auto name = bytes.rfind("z_last.txt", bytes.find("PK\x01\x02"));
    ASSERT_NE(name, std::string::npos);
    const auto header = name - 30;  // the local header's fixed part precedes the name
    const std::size_t extra = static_cast<unsigned char>(bytes[header + 28]) |
                              static_cast<unsigned char>(bytes[header + 29]) << 8;
    bytes[name + 10 + extra + 4] ^= 0x55;
    std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
  }
  platform::Process* suite = Start(install_ + "DoRevide.exe");
  ASSERT_TRUE(Started("DoRevide.exe"));

  EXPECT_EQ(Install(package, 0), 1u);

  EXPECT_TRUE(LoggedInOrder({"解压失败!"}));
  EXPECT_EQ(CountLogged("杀死服务于进程完成"), 0u);
  EXPECT_TRUE(Record("Setup.exe").empty());
  EXPECT_FALSE(suite->Wait(0)) << "the suite was not shut down";
  EXPECT_TRUE(FeedbackReports().empty());
  EXPECT_EQ(HostCalls(), std::vector<std::string>{"ShowStatus "});
}

// A file of the unpack folder is used only as the package has it, whenever
// it was changed after unpacking: one the archive did not list is neither
// copied nor run and the install goes on; a swapped one is refused, nothing
// of the suite is replaced (or it is rolled back), and the failure names it.
struct TamperCase {
  const char* name;
  int updateType;
  std::vector<std::string> programs;  // the package's programs (suite-sim)
  // `planted`: a folder holding a suite-sim copy named update_after.exe.
  void (*tamper)(const std::string& unpacked, const std::string& planted);
  bool succeeds;
  std::vector<std::string> neverRun;
  std::string logged;      // the start of a log line about the file
  std::string failedFile;  // the file the failure names, relative to its folder ("" none)
  bool failedInSuite;      // the copy's target in the suite, rather than the unpack folder's file
};

void PrintTo(const TamperCase& c, std::ostream* out) { *out << c.name; }

// Another file at `path`, put there as another program would: its old bytes
// and one more, renamed over it.
void Swap(const std::string& path) {
  WriteFile(path + ".new", platform::testing::ReadFile(path) + "!");
  fs::rename(platform::FsPath(path + ".new"), platform::FsPath(path));
}

const TamperCase kTamperCases[] = {
    {"PlantedFiles", 2, {},
     [](const std::string& unpacked, const std::string& planted) {
       WriteFile(unpacked + "planted.dll", "not the package's");
       WriteFile(unpacked + "extra/planted.txt", "not the package's");
       fs::copy_file(platform::FsPath(planted + "update_after.exe"), platform::FsPath(unpacked + "update_after.exe"));
     },
     true, {"update_after.exe"}, "不在更新包内，不使用：", "", false},
    {"SwappedPreUpdateProgram", 2, {"update_before.exe"},
     [](const std::string& unpacked, const std::string&) { Swap(unpacked + "update_before.exe"); },
     false, {"update_before.exe"}, "文件与更新包不符，不使用：", "update_before.exe", false},
    {"RewrittenFileOfThePackage", 2, {},
     [](const std::string& unpacked, const std::string&) { WriteFile(unpacked + "data/new.txt", "PACKAGE DATA"); },
     false, {}, "文件与更新包不符，不使用：", "data/new.txt", true},
    {"SwappedSetup", 0, {"Setup.exe"},
     [](const std::string& unpacked, const std::string&) { Swap(unpacked + "Setup.exe"); },
     false, {"Setup.exe"}, "文件与更新包不符，不使用：", "Setup.exe", false},
};

// A process per case, as ctest runs them: each installs a suite of its own.
class TamperedUnpackFolderTest : public PackageInstallerTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(TamperedUnpackFolderTest, OnlyThePackagesOwnFilesAreCopiedOrRun) {
  const TamperCase& c = GetParam();
  const std::string planted = root_ + "/planted/";
  ASSERT_NO_FATAL_FAILURE(Place(planted, {"update_after.exe"}));
  if (!c.programs.empty()) {
    ASSERT_NO_FATAL_FAILURE(Place(release_, c.programs));
  }
  WriteFile(release_ + "a_readme.txt", "new");
  WriteFile(release_ + "data/new.txt", "package data");
  WriteFile(install_ + "a_readme.txt", "old");
  const std::string package = Publish(c.updateType);
  const std::string unpacked = UnpackFolder(package);

  EXPECT_EQ(InstallTamperedAfterUnpack(package, c.updateType,
                                       [&](const std::string& folder) { c.tamper(folder, planted); }),
            c.succeeds ? 0u : 1u);

  for (const std::string& program : c.neverRun) EXPECT_TRUE(Record(program).empty()) << program << " ran";
  for (const char* name : {"planted.dll", "extra", "update_after.exe"})
    EXPECT_FALSE(fs::exists(platform::FsPath(install_ + name))) << name;
  const bool copied = c.succeeds && c.updateType != 0;
  EXPECT_EQ(fs::exists(platform::FsPath(install_ + "data/new.txt")), copied);
  EXPECT_EQ(Read(install_ + "a_readme.txt"), copied ? "new" : "old") << "replaced, or rolled back";
  EXPECT_TRUE(LoggedStartingWith(c.logged)) << c.logged;
  if (c.succeeds) {
    EXPECT_TRUE(ReportedOnce("Update Success",
                             "info:[insertdir=" + install_ + ",CopyFileExitCode=0,InsertExitCode=-1,copyfailfile=]"));
    return;
  }
  const std::string failed = (c.failedInSuite ? install_ : unpacked) + c.failedFile;
  if (!c.failedInSuite) {
    EXPECT_EQ(CountLogged(kChangedPackageLine + failed), 1u);
  }
  EXPECT_TRUE(ReportedOnce("Update Fail", "info:[insertdir=" + install_ + ",CopyFileExitCode=" +
                                              (c.updateType != 0 ? "1" : "-1") +
                                              ",ExitCodeProcess=-1,copyfailfile=" + failed + "]"));
  EXPECT_TRUE(Started("DoRevide.exe")) << "the suite is started again";
}

INSTANTIATE_TEST_SUITE_P(AfterUnpacking, TamperedUnpackFolderTest, ::testing::ValuesIn(kTamperCases),
                         [](const ::testing::TestParamInfo<TamperCase>& c) { return std::string(c.param.name); });

// What an earlier run (or another program) left in the unpack folder is gone
// before the package is unpacked there: nothing of it is installed or run.
TEST_F(PackageInstallerTest, AnUnpackFolderLeftFromAnEarlierRunDoesNotLeakIntoThisOne) {
  WriteFile(release_ + "data/new.txt", "package data");
  const std::string package = Publish(2);
  const std::string unpacked = UnpackFolder(package);
  ASSERT_NO_FATAL_FAILURE(Place(unpacked, {"update_before.exe"}));
  WriteFile(unpacked + "evil.dll", "left behind");
  WriteFile(unpacked + "data/left.txt", "left behind");

  EXPECT_EQ(Install(package, 2), 0u);

  EXPECT_TRUE(Record("update_before.exe").empty());
  EXPECT_EQ(Read(install_ + "data/new.txt"), "package data");
  for (const char* left : {"evil.dll", "data/left.txt", "update_before.exe"}) {
    EXPECT_FALSE(fs::exists(platform::FsPath(install_ + left))) << left;
    EXPECT_FALSE(fs::exists(platform::FsPath(unpacked + left))) << left;
  }
  EXPECT_TRUE(ReportedOnce("Update Success",
                           "info:[insertdir=" + install_ + ",CopyFileExitCode=0,InsertExitCode=-1,copyfailfile=]"));
}

// In this process: what the panel's window is told, on its own thread.
class NoFlow : public InstallFlowHost {
 public:
  void ShowStatus(const std::string&) override {}
  void Wait(std::uint32_t) override {}
  void MarkUpdateFinished() override {}
  void RunClosingSteps() override {}
  void RunFinishingSteps() override {}
  void HideTrayIcon() override {}
  void CloseUpdater() override {}
};

TEST(PackageInstallerPanel, ThePanelIsToldWhichInstallRunsOrThatUnpackingFailed) {
  platform::testing::EnsureApplication();
  const TempFolder rootFolder("lt-package-panel");
  const std::string root = rootFolder.text();
  platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root);
  platform::ResetMachineRootForTests();
  const std::string install = root + "/suite/";
  fs::create_directories(install);
  WriteFile(root + "/release/readme.txt", "no Setup.exe in here");
  platform::testing::ChildProcess publish(UPDATE_SERVER, {"publish", "--root", root + "/server", "--edition", "1",
                                                          "--version", kVersion, "--from-folder", root + "/release"});
  ASSERT_EQ(publish.Wait(), 0);
  const std::string good = root + "/good.zip", broken = root + "/broken.zip";
  fs::copy_file(root + "/server/packages/1/" + kVersion + "/update_" + kVersion + ".zip", good);
  WriteFile(broken, "PK\x03\x04 not a whole archive");

  struct Case {
    const char* package;
    int answer;
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> commands;
  } cases[] = {
      // The install step and the Setup run each show the fake progress.
      {"good.zip", 1, {{CMD_SHOW_FAKE_PROGRESS, 0}, {CMD_SHOW_FAKE_PROGRESS, 0}}},
      {"broken.zip", 0, {{CMD_SHOW_ERROR, 2}}},
  };
  SuiteNames names;
  names.installFolder = install;
  SuiteProcessControl processes(names, {.feedbackHoldMs = 0, .closeSettleMs = 0, .afterKillMs = 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    platform::testing::RecordingWindow panel;
    NoFlow flow;
    InstallSettings settings;
    settings.packagePath = root + "/" + c.package;
    settings.appFolder = install;
    settings.panel = panel.handle();
    PackageInstaller installer(
        settings, platform::PositionalFile::Open(settings.packagePath, platform::PositionalFile::Mode::ReadOnlyPinned),
        processes, flow);
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = installer.InstallPackage(); });
    EXPECT_TRUE(platform::testing::PumpUntil([&] { return answer >= 0 && panel.got.size() == c.commands.size(); }));
    worker.join();
    EXPECT_EQ(answer, c.answer);
    ASSERT_EQ(panel.got.size(), c.commands.size());
    for (size_t i = 0; i < c.commands.size(); ++i) {
      EXPECT_EQ(panel.got[i].msg, UM_UPDATE_COMMAND);
      EXPECT_EQ(panel.got[i].wParam, c.commands[i].first);
      EXPECT_EQ(panel.got[i].lParam, c.commands[i].second);
    }
    EXPECT_EQ(installer.outcome().installExitCode, -1);
    EXPECT_EQ(installer.outcome().copyExitCode, -1);
    panel.Destroy();
  }
}

}  // namespace
}  // namespace update::testing

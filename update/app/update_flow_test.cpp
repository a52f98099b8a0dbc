// Whole runs of the real updater in a machine root with a suite installed by
// the stand-ins and the reference update server: every way a run can go,
// driven by the "/test" markers where the user would click, and read back
// from the log, the records between runs, the suite's record and what the
// server received.
#include "update/app/testing/update_flow_fixture.h"
#include "platform/testing/files.h"

namespace update::testing {
namespace {

TEST_F(UpdateFlowTest, UpdateNowDownloadsVerifiesInstallsReportsAndRestartsTheSuite) {
  Publish();
  Marker("updateNow.txt");
  EXPECT_EQ(Run({"/test"}), 1u);
  EXPECT_TRUE(LoggedInOrder({Acp("与服务器交互返回有更新 写入版本号：") + kNewVersion,
                             Acp("在日志页面检测到updateNow.txt文件，选择立即升级"), Acp("进入下载"),
                             Acp("下载完成"), Acp("准备进入更新逻辑"), Acp("更新完成，进入收尾逻辑"),
                             Acp("程序正常exit")}));
  EXPECT_EQ(ini::GetString(profile_.productConfigFile, "General", "ProductLastVersion", "", 64), kNewVersion);
  EXPECT_TRUE(SetupRan());
  EXPECT_TRUE(platform::testing::Eventually([&] { return SuiteRestarted(); }));
  EXPECT_NE(Feedback().find("Update Success"), std::string::npos) << Feedback();
}

TEST_F(UpdateFlowTest, RunsThatFindNothingToInstallEndWithoutTouchingTheSuite) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    const char* logLine;
  } cases[] = {
      {"the server has nothing newer", [] {}, {}, "程序已经更新到最新版本"},
      {"no local copy to load", [] {}, {"/noexistv5"}, "载入xml文件失败"},
      {"the answer names no package", [this] { WriteLocalManifest("", "0"); }, {"/noexistv5"},
       "无可用更新，下载地址为空"},
      // What a failed check leaves: no version (ends after showing the error).
      {"the answer names no version", [this] { WriteLocalManifest(PackageUrl(), "0", ""); }, {"/noexistv5"},
       "程序正常exit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(install_ + "Logs/update.txt");
    c.prepare();
    EXPECT_EQ(Run(c.args), 1u);
    EXPECT_TRUE(Logged(c.logLine));
    EXPECT_FALSE(Logged("进入下载"));
  }
  EXPECT_FALSE(SetupRan());
}

// "Later" on the change log records the declined version and keeps the
// server's answer (unless the update is forced), and nothing about a package,
// since none was downloaded: the next "update now" downloads and installs.
TEST_F(UpdateFlowTest, LaterOnTheChangeLogThenUpdateNowDownloadsAndInstalls) {
  for (const char* force : {"0", "1"}) {
    SCOPED_TRACE(std::string("ForceUpdate ") + force);
    fs::remove_all(root_ + "/server/releases");
    fs::remove(profile_.launcherDeployFile);
    fs::remove(profile_.localManifestPath);
    Publish({"--force", force});
    Marker("later.txt");
    Marker("updateNow.txt");  // later wins
    EXPECT_EQ(Run({"/test"}), 1u);
    EXPECT_TRUE(LoggedInOrder({Acp("在日志页面检测到later.txt文件，选择稍后再说"), Acp("用户选择暂不更新,程序退出")}));
    const bool recorded = std::string(force) == "0";
    EXPECT_EQ(ini::GetString(profile_.launcherDeployFile, "NOT_UPDATE_VERSION", "NOT_UPDATE_VERSION", "-", 64),
              recorded ? kNewVersion : "-");
    EXPECT_EQ(Deploy("IS_OVER", "DOWN_OVER"), "-");
    EXPECT_EQ(Deploy("URL", "URL"), "-");
    EXPECT_EQ(fs::exists(profile_.localManifestPath), recorded);
    EXPECT_FALSE(Logged("进入下载"));
  }
  EXPECT_FALSE(SetupRan());

  NoMarkers();
  fs::remove(install_ + "Logs/update.txt");
  Marker("updateNow.txt");
  EXPECT_EQ(Run({"/test"}), 1u);
  EXPECT_TRUE(LoggedInOrder({Acp("在日志页面检测到updateNow.txt文件，选择立即升级"), Acp("进入下载"), Acp("下载完成"),
                             Acp("更新完成，进入收尾逻辑")}));
  EXPECT_TRUE(SetupRan());
  const std::string feedback = Feedback();
  EXPECT_NE(feedback.find("Update Success"), std::string::npos) << feedback;
  EXPECT_EQ(feedback.find("MD5 Error"), std::string::npos) << feedback;
}

// Records of a kept package that is not there (left by an earlier version
// of the updater, or the file removed since): the run downloads it again,
// and a launcher-driven run ends without a false checksum report.
TEST_F(UpdateFlowTest, AKeptPackageThatIsMissingIsDownloadedAgain) {
  Publish();
  EXPECT_EQ(Run({"/silent"}), 1u);
  ASSERT_EQ(Deploy("IS_OVER", "DOWN_OVER"), "yes");
  fs::remove_all(profile_.downloadFolder);

  fs::remove(install_ + "Logs/update.txt");
  EXPECT_EQ(Run({"/fromlancher"}), 1u);
  EXPECT_TRUE(Logged("前次保存的更新包不存在，程序退出"));
  EXPECT_FALSE(SetupRan());

  fs::remove(install_ + "Logs/update.txt");
  Marker("updateNow.txt");
  EXPECT_EQ(Run({"/test"}), 1u);
  EXPECT_TRUE(LoggedInOrder({Acp("前次保存的更新包不存在或大小不符，重新下载"), Acp("进入下载"), Acp("下载完成"),
                             Acp("更新完成，进入收尾逻辑")}));
  EXPECT_TRUE(SetupRan());
  EXPECT_EQ(Feedback().find("MD5 Error"), std::string::npos) << Feedback();
}

// A silent run downloads and keeps the package; the next run asks, then
// installs it without downloading it again.
TEST_F(UpdateFlowTest, ASilentDownloadIsKeptAndInstalledByTheNextRun) {
  Publish();
  EXPECT_EQ(Run({"/silent"}), 1u);
  EXPECT_TRUE(LoggedInOrder({Acp("进入下载"), Acp("下载完成"), Acp("下载成功检测到SILENT参数,保存xml文档,系统退出")}));
  EXPECT_EQ(Deploy("IS_OVER", "DOWN_OVER"), "yes");
  EXPECT_EQ(Deploy("URL", "URL"), PackageUrl());
  EXPECT_TRUE(fs::exists(profile_.localManifestPath));
  EXPECT_FALSE(SetupRan());
  const long downloads = server_->Counters()["packages"];

  fs::remove(install_ + "Logs/update.txt");
  Marker("updateNow.txt");
  EXPECT_EQ(Run({"/test"}), 1u);
  EXPECT_TRUE(LoggedInOrder({Acp("在日志页面检测到updateNow.txt文件，选择立即升级"),
                             Acp("前次已下载完成，当未升级，此次不下载直接进入更新"), Acp("更新完成，进入收尾逻辑")}));
  EXPECT_FALSE(Logged("进入下载"));
  EXPECT_EQ(server_->Counters()["packages"], downloads) << "the kept package was fetched again";
  EXPECT_TRUE(SetupRan());
}

// Closing the panel during the download (the half-way marker closes it)
// records the unfinished download; the next run goes straight to it.
TEST_F(UpdateFlowTest, ClosingThePanelDuringTheDownloadIsResumedWithoutAskingAgain) {
  Publish();
  Marker("updateNow.txt");
  Marker("half.txt");
  EXPECT_EQ(Run({"/test"}), 1u);
  EXPECT_TRUE(LoggedInOrder({Acp("进入下载"), Acp("在下载过程中遇到half.txt退出"), Acp("P2P结束程序exit")}));
  EXPECT_EQ(Deploy("IS_OVER", "DOWN_OVER"), "no");
  EXPECT_EQ(Deploy("URL", "URL"), PackageUrl());
  EXPECT_FALSE(SetupRan());

  NoMarkers();
  fs::remove(install_ + "Logs/update.txt");
  EXPECT_EQ(Run({"/test"}), 1u);
  EXPECT_TRUE(LoggedInOrder({Acp("前次下载未完成，直接进入下载"), Acp("进入下载"), Acp("更新完成，进入收尾逻辑")}));
  EXPECT_TRUE(SetupRan());
}

// Started by the launcher after a kept download: no question, no download,
// and the suite is started again with "/FromUpdate".
TEST_F(UpdateFlowTest, FromTheLauncherTheKeptPackageIsInstalledAndTheSuiteRestarted) {
  Publish();
  EXPECT_EQ(Run({"/silent"}), 1u);
  fs::remove(install_ + "Logs/update.txt");
  EXPECT_EQ(Run({"/fromlancher"}), 1u);
  EXPECT_TRUE(LoggedInOrder({Acp("带FROMLANCHER启动,去除菜单项第一项"), Acp("准备进入更新逻辑"),
                             Acp("启动LAUNCHER程序,带/FromUpdate参数")}));
  EXPECT_FALSE(Logged("进入下载"));
  EXPECT_TRUE(SetupRan());
  EXPECT_TRUE(platform::testing::Eventually([&] { return SuiteRestarted(); }));
  EXPECT_NE(Feedback().find("Update Success"), std::string::npos);
}

TEST_F(UpdateFlowTest, WithTheSuiteRunningTheUserIsAskedToCloseIt) {
  Publish();
  for (const char* answer : {"laterclose.txt", "close.txt"}) {
    SCOPED_TRACE(answer);
    NoMarkers();
    fs::remove(install_ + "Logs/update.txt");
    // The launcher stand-in stays until the installation ends it.
    Control("[DoRevide.exe]\r\nRunMs=500\r\n[" + std::string(profile_.edition->launcherExe) + "]\r\nRunMs=60000\r\n");
    Start(profile_.launcherPath);
    ASSERT_TRUE(platform::testing::Eventually([&] { return IsProcessRunning(profile_.launcherPath) == 1; }))
        << profile_.launcherPath;
    Marker("updateNow.txt");
    Marker(answer);
    EXPECT_EQ(Run({"/test"}), 1u);
    if (std::string(answer) == "laterclose.txt") {
      EXPECT_TRUE(LoggedInOrder({Acp("在升级页面检测到later.txt文件，选择稍后再说"),
                                 Acp("用户选择暂不升级，保存xml文档,系统退出")}));
      EXPECT_EQ(Deploy("IS_OVER", "DOWN_OVER"), "yes");
      EXPECT_FALSE(SetupRan());
    } else {
      EXPECT_TRUE(LoggedInOrder({Acp("在升级页面检测到close.txt，选择立即关闭主程序并继续"),
                                 Acp("更新完成，进入收尾逻辑")}));
      EXPECT_TRUE(SetupRan());
    }
  }
}

TEST_F(UpdateFlowTest, AFailedDownloadShowsTheErrorScreenUntilThePanelIsClosed) {
  WriteLocalManifest("http://" + UnreachableHostPort(root_ + "/gone") + "/update.zip", "0");
  Marker("updateNow.txt");
  platform::Process* updater = Start(install_ + "update.exe", {"/test", "/noexistv5"});
  ASSERT_NE(updater, nullptr);
  ASSERT_TRUE(platform::testing::Eventually([&] { return Logged("显示错误界面隐藏其他窗口"); }, std::chrono::minutes(2)));
  EXPECT_TRUE(LoggedInOrder({Acp("进入下载"), Acp("下载失败")}));
  EXPECT_FALSE(updater->Wait(0)) << "the error screen waits for the user";
  // The tray menu's exit closes the panel like its close button.
  platform::WindowHandle dialog = 0;
  ASSERT_TRUE(platform::testing::Eventually([&] { return (dialog = platform::FindWindowByClass(kMainWindowClass)) != 0; }));
  platform::PostMessage(dialog, platform::WM_COMMAND, ID_TRAY_EXIT, 0);
  ASSERT_TRUE(updater->Wait(30000));
  EXPECT_EQ(updater->ExitCode(), 1u);
  EXPECT_FALSE(SetupRan());

  // Silent: nothing waits for a user. (The failure took the update folder
  // with the local copy.)
  fs::remove(install_ + "Logs/update.txt");
  WriteLocalManifest("http://" + UnreachableHostPort(root_ + "/gone") + "/update.zip", "0");
  EXPECT_EQ(Run({"/silent", "/noexistv5"}), 1u);
  EXPECT_TRUE(LoggedInOrder({Acp("下载失败"), Acp("包含有silent，直接退出")}));
}

// A package name that would leave the download folder is refused: nothing is
// downloaded, and the report says why instead of blaming the network.
TEST_F(UpdateFlowTest, APackageNameThatLeavesTheFolderIsReportedAndNothingIsDownloaded) {
  Publish();
  WriteLocalManifest(PackageUrl(), "0", std::string("..\\") + kNewVersion);
  EXPECT_EQ(Run({"/silent", "/noexistv5"}), 1u);
  EXPECT_TRUE(LoggedInOrder({Acp("更新包名无效，不下载，发送反馈"), Acp("下载失败"), Acp("包含有silent，直接退出")}));
  EXPECT_EQ(server_->Counters()["packages"], 0);
  const std::string feedback = Feedback();
  EXPECT_NE(feedback.find("msg=Package Name Error"), std::string::npos) << feedback;
  EXPECT_EQ(feedback.find("DOWN_FAIL"), std::string::npos) << feedback;
  EXPECT_EQ(feedback.find("MD5 Error"), std::string::npos) << feedback;
}

TEST_F(UpdateFlowTest, APackageThatFailsItsCheckOrItsInstallationIsNotInstalled) {
  Publish();
  // The server's package under a wrong check code, and a broken archive
  // under its right one.
  const std::string broken = root_ + "/server/packages/broken.zip";
  WriteFile(broken, "PK\x03\x04 not a whole archive");
  struct Case {
    std::string url, checkCode;
    const char* logLine;
  } cases[] = {
      {PackageUrl(), "00000000000000000000000000000000", "准备进入更新逻辑"},
      {server_->url() + "/packages/broken.zip", Md5Hex(platform::testing::ReadFile(broken)), "更新失败，程序退出"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    fs::remove(install_ + "Logs/update.txt");
    fs::remove(profile_.deployFile);
    WriteLocalManifest(c.url, c.checkCode);
    Marker("updateNow.txt");
    EXPECT_EQ(Run({"/test", "/noexistv5"}), 1u);
    EXPECT_TRUE(Logged("下载完成"));
    if (std::string(c.logLine) == "准备进入更新逻辑") {
      EXPECT_FALSE(Logged(c.logLine)) << "a package that failed its check went on";
    } else {
      EXPECT_TRUE(Logged(c.logLine));
    }
  }
  EXPECT_FALSE(SetupRan());
}

}  // namespace
}  // namespace update::testing

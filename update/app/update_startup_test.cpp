// The real updater program: start-up, the hand-over of a second start, and
// the ways a run ends.
#include "update/app/testing/updater_process_test.h"
#include "platform/testing/files.h"

namespace update {
namespace {

using testing::Acp;
using testing::kInstallingMutex;
using testing::kInstanceMutex;
using testing::kProgramName;
using testing::kSyncMessage;
using UpdaterTest = testing::UpdaterProcessTest;
namespace fs = std::filesystem;
using platform::Process;

TEST_F(UpdaterTest, SecondStartHandsItsFlagsToTheRunningOneAndEnds) {
  Process& first = Start("/silent");
  platform::WindowHandle dialog = WaitForMainDialog();
  ASSERT_NE(dialog, 0u);
  EXPECT_TRUE(LoggedInOrder({Acp("启动参数：") + "/silent", Acp("更改classname值 开始"),
                             Acp("更改classname值 结束"), "Enable3dControls",
                             Acp("加载语言开始"), Acp("加载语言结束")}));
  size_t firstLines = LogMessages().size();

  // Each later start ends at once. The first visible one makes the first
  // leave silent mode, which is waited for (on Windows a sent message
  // overtakes posted ones); the sent message then returns once the first has
  // handled what was posted before it where the layer keeps one queue.
  std::string leaveSilent = Acp("第一实例存在silent参数,第二实例创建,启动气泡提示");
  for (const char* arguments : {"/p2p /FileMissing", "/manual", "/SILENT /p2p"}) {
    SCOPED_TRACE(arguments);
    Process& second = Start(arguments);
    EXPECT_EQ(ExitCodeWithin(second, 20000), 1u);
    if (std::string_view(arguments) == "/p2p /FileMissing") {
      EXPECT_TRUE(platform::testing::Eventually([&] { return CountLogged(leaveSilent) == 1; }));
    }
    platform::SendMessage(dialog, kSyncMessage, 0, 0);
  }

  std::vector<std::string> messages = LogMessages();
  std::vector<std::string> secondStart(messages.begin() + static_cast<long>(firstLines),
                                       messages.end());
  EXPECT_EQ(std::count(secondStart.begin(), secondStart.end(), "Enable3dControls"), 0)
      << "a second start went on as a full instance";
  EXPECT_TRUE(LoggedInOrder({Acp("启动参数：") + "/p2p /FileMissing", Acp("窗体存在"),
                             Acp("单例程序exit")}));

  // The first leaves silent mode at the first visible start and only then;
  // what the hand-over does to the run's state is checked in process.
  EXPECT_TRUE(LoggedInOrder({Acp("启动参数：") + "/p2p /FileMissing", leaveSilent,
                             Acp("启动参数：") + "/manual"}));
  EXPECT_EQ(CountLogged(leaveSilent), 1u);

  EXPECT_EQ(ExitCodeWithin(first, 0), platform::kStillActive);
  platform::PostMessage(dialog, UM_UPDATE_COMMAND, CMD_EXIT_REQUEST, kScreenChangeLog);
  EXPECT_EQ(ExitCodeWithin(first, 20000), 1u);
}

TEST_F(UpdaterTest, TwoEditionsSideBySideEachTakeTheSecondStartsOfTheirOwnEdition) {
  // A copy beside the second edition's launcher serves that edition, with
  // its own instance mutex, in the same machine root.
  std::string otherDir = root_ + "/other/";
  fs::create_directories(otherDir + "Logs");
  fs::copy_file(UPDATE_PROGRAM, otherDir + kProgramName);
  server_.ServeUpdatersIn(otherDir);
  std::ofstream(otherDir + "Larkspur PC Suite.exe") << "MZ";

  Process& first = Start("/silent");
  Process& other = StartIn(otherDir, "/silent");
  std::vector<platform::WindowHandle> dialogs;
  ASSERT_TRUE(platform::testing::Eventually([&] {
    dialogs = platform::FindWindowsByClass(kMainWindowClass);
    return dialogs.size() == 2;
  })) << "both editions' main dialogs are published";
  auto dialogOf = [&](const Process& process) {
    for (platform::WindowHandle d : dialogs) {
      if (platform::WindowProcessId(d) == process.pid()) return d;
    }
    return platform::WindowHandle{0};
  };
  platform::WindowHandle firstDialog = dialogOf(first), otherDialog = dialogOf(other);
  ASSERT_NE(firstDialog, 0u);
  ASSERT_NE(otherDialog, 0u);

  // A visible second start makes only the running updater of its own
  // edition leave silent mode. What it posted is waited for: on Windows a
  // sent message overtakes posted ones, so the sent one is a barrier only
  // where the layer keeps one queue (there it proves the other edition
  // handled nothing).
  std::string leaveSilent = Acp("第一实例存在silent参数,第二实例创建,启动气泡提示");
  Process& secondOther = StartIn(otherDir, "/manual");
  EXPECT_EQ(ExitCodeWithin(secondOther, 20000), 1u);
  EXPECT_TRUE(platform::testing::Eventually([&] { return CountLoggedIn(otherDir, leaveSilent) == 1; }));
  platform::SendMessage(firstDialog, kSyncMessage, 0, 0);
  EXPECT_EQ(CountLogged(leaveSilent), 0u);
  EXPECT_EQ(CountLoggedIn(otherDir, Acp("窗体存在")), 1u);

  Process& secondFirst = Start("/manual");
  EXPECT_EQ(ExitCodeWithin(secondFirst, 20000), 1u);
  EXPECT_TRUE(platform::testing::Eventually([&] { return CountLogged(leaveSilent) == 1; }));
  platform::SendMessage(otherDialog, kSyncMessage, 0, 0);
  EXPECT_EQ(CountLoggedIn(otherDir, leaveSilent), 1u);
  EXPECT_EQ(CountLogged(Acp("窗体存在")), 1u);

  for (auto [dialog, process] : {std::pair{firstDialog, &first}, std::pair{otherDialog, &other}}) {
    platform::PostMessage(dialog, UM_UPDATE_COMMAND, CMD_EXIT_REQUEST, kScreenChangeLog);
    EXPECT_EQ(ExitCodeWithin(*process, 20000), 1u);
  }
}

TEST_F(UpdaterTest, SecondStartForwardsTheMainWindowValue) {
  // This test is the running updater: it holds the edition's mutex and a
  // window of the main dialog's class, and records what the starts post.
  platform::testing::EnsureApplication();
  bool existed = false;
  auto mutex = platform::NamedMutex::Create(kInstanceMutex, false, &existed);
  ASSERT_TRUE(mutex && !existed);
  platform::testing::RecordingWindow window;
  ASSERT_TRUE(window.Publish(kMainWindowClass));

  struct Case {
    const char* arguments;
    std::uint32_t flags;
    std::optional<std::intptr_t> forwarded;
  } cases[] = {
      {"/mainwnd=1234;", 0, 1234},
      {"/mainwnd=1234", 0, std::nullopt},
      {"/MainWnd;=1234", 0, std::nullopt},
      {"/SILENT /p2pfast /mainwnd = 77 ; /download", 0x07, 77},
      {"/updatetov5 /noexistv5 /fromlancher /manual /mainwnd=x1;", 0xF0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    window.got.clear();
    Process& second = Start(c.arguments);
    EXPECT_EQ(ExitCodeWithin(second, 20000), 1u);
    // Posts between processes are queued before the poster goes on, so a
    // message posted now arrives after them.
    window.Post(kSyncMessage, 0, 0);
    ASSERT_TRUE(platform::testing::PumpUntil([&] { return window.Count(kSyncMessage) == 1; }));

    std::vector<std::pair<std::uintptr_t, std::intptr_t>> commands, expected;
    for (const auto& r : window.got) {
      if (r.msg == UM_UPDATE_COMMAND) commands.emplace_back(r.wParam, r.lParam);
    }
    expected.emplace_back(CMD_SECOND_INSTANCE, c.flags);
    if (c.forwarded) expected.emplace_back(CMD_MAIN_WINDOW, *c.forwarded);
    EXPECT_EQ(commands, expected);
  }
}

TEST_F(UpdaterTest, ClosingThePanelRecordsAnUnfinishedDownloadOnlyAfterTheChangeLog) {
  const std::string deploy = Profile().deployFile;
  const std::string earlier = "[IS_OVER]\r\nDOWN_OVER=yes\r\nKEPT=1\r\n[URL]\r\nURL=old\r\n";
  struct Case {
    PanelScreen screen;
    bool records;
  } cases[] = {{kScreenChangeLog, false}, {kScreenProgress, true},
               {kScreenQuestion, false}, {kScreenError, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    fs::create_directories(fs::path(deploy).parent_path());
    std::ofstream(deploy, std::ios::binary) << earlier;
    Process& updater = Start("");
    platform::WindowHandle dialog = WaitForMainDialog();
    ASSERT_NE(dialog, 0u);
    platform::PostMessage(dialog, UM_UPDATE_COMMAND, CMD_EXIT_REQUEST, c.screen);
    EXPECT_EQ(ExitCodeWithin(updater, 20000), 1u);

    if (c.records) {
      // Both sections are replaced whole; no manifest was read yet, so the
      // address is empty.
      EXPECT_EQ(ini::GetString(deploy, "IS_OVER", "DOWN_OVER", "-", 512), "no");
      EXPECT_EQ(ini::GetString(deploy, "IS_OVER", "KEPT", "-", 512), "-");
      EXPECT_EQ(ini::GetString(deploy, "URL", "URL", "-", 512), "");
    } else {
      EXPECT_EQ(platform::testing::ReadFile(deploy), earlier);
    }
    EXPECT_EQ(CountLogged(Acp("P2P结束程序exit")), 1u);
    fs::remove(appDir_ + "Logs/update.txt");
  }
}

TEST_F(UpdaterTest, ClosingThePanelDuringAnInstallationIsIgnored) {
  const std::string deploy = Profile().deployFile;
  bool existed = false;
  auto installing = platform::NamedMutex::Create(kInstallingMutex, false, &existed);
  ASSERT_TRUE(installing);
  Process& updater = Start("");
  platform::WindowHandle dialog = WaitForMainDialog();
  ASSERT_NE(dialog, 0u);

  platform::PostMessage(dialog, UM_UPDATE_COMMAND, CMD_EXIT_REQUEST, kScreenProgress);
  platform::SendMessage(dialog, kSyncMessage, 0, 0);
  EXPECT_EQ(ExitCodeWithin(updater, 200), platform::kStillActive);
  EXPECT_FALSE(fs::exists(deploy));

  installing.reset();  // the installation ended
  platform::PostMessage(dialog, UM_UPDATE_COMMAND, CMD_EXIT_REQUEST, kScreenProgress);
  EXPECT_EQ(ExitCodeWithin(updater, 20000), 1u);
  EXPECT_EQ(ini::GetString(deploy, "IS_OVER", "DOWN_OVER", "", 512), "no");
}

TEST_F(UpdaterTest, LanguageSwitchPrintsTheTemplateAndTouchesNothingElse) {
  // Its output goes to a pipe, as to a file redirected by a shell: the
  // template's "\r\n" lines arrive as they were written.
  platform::StartOptions options;
  options.pipeStandardStreams = true;
  std::string error;
  auto process = platform::StartProcess(appDir_ + kProgramName, "/LANGUAGE", "", platform::ShowWindow::Hidden,
                                        options, &error);
  ASSERT_TRUE(process) << error;
  process->CloseInput();
  std::string output;
  char buffer[4096];
  for (int n; (n = process->ReadOutput(buffer, sizeof buffer, 20000)) > 0;) output.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(ExitCodeWithin(*process, 20000), 0u);

  EXPECT_EQ(output, Acp(LanguagePack::TemplateUtf8()) + "\n");
  EXPECT_EQ(LogMessages(), std::vector<std::string>{Acp("启动参数：") + "/LANGUAGE"});
  // No profile was built: building one creates its image folder.
  EXPECT_FALSE(fs::exists(platform::CommonAppDataDir() + "/Zu ZE Zivud/LoadingImg"));
}

TEST_F(UpdaterTest, TerminationRequestEndsTheRunAndCleansTheDownload) {
  const ProductProfile& profile = Profile();
  Process& updater = Start("");
  ASSERT_NE(WaitForMainDialog(), 0u);
  ASSERT_TRUE(fs::is_directory(profile.downloadFolder));
  std::ofstream(profile.downloadFolder + "package.zip") << "part of a package";
  std::ofstream(profile.updateFolder + "deploy.ini") << "[IS_OVER]\r\nDOWN_OVER=no\r\n";

  ASSERT_TRUE(platform::RequestTermination(updater.pid()));
  EXPECT_EQ(ExitCodeWithin(updater, 20000), 1u);

  EXPECT_FALSE(fs::exists(profile.downloadFolder));
  EXPECT_FALSE(fs::exists(profile.updateFolder));
  std::string download = profile.downloadFolder.substr(0, profile.downloadFolder.size() - 1);
  // Nothing to delete for the manifest copy: that step reports a failure
  // and the folder deletion goes on.
  EXPECT_TRUE(LoggedInOrder({Acp("删除下载文件失败,即将重试:") + profile.localManifestPath,
                             Acp("删除下载文件成功:") + download, Acp("程序正常exit")}));
}

TEST_F(UpdaterTest, TerminationWithP2PCallsNoLibraryThatThisRunDidNotLoad) {
  const ProductProfile& profile = Profile();
  // A library lies where the download would load it from, but nothing
  // loaded it in this run.
  std::string record = root_ + "/p2p_calls.txt";
  platform::testing::SetEnvironment("P2P_PROBE_RECORD", record);
  fs::create_directories(fs::path(profile.p2pLibraryPath).parent_path());
  fs::copy_file(P2P_PROBE_FULL, profile.p2pLibraryPath);
  Process& updater = Start("/p2p");
  platform::testing::UnsetEnvironment("P2P_PROBE_RECORD");
  ASSERT_NE(WaitForMainDialog(), 0u);

  ASSERT_TRUE(platform::RequestTermination(updater.pid()));
  EXPECT_EQ(ExitCodeWithin(updater, 40000), 1u);

  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(LoggedInOrder({Acp("程序退出，准备 end p2p下载"), Acp("程序退出，end p2p下载完成"),
                             Acp("程序正常exit")}));
}

}  // namespace
}  // namespace update

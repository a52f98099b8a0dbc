// Cases of the real updater that run on Linux only: start-up held by a named
// pipe, and a log check that needs the Chinese texts to survive the system
// code page.
#include "update/app/testing/updater_process_test.h"

namespace update {
namespace {

using testing::Acp;
using UpdaterTest = testing::UpdaterProcessTest;
namespace fs = std::filesystem;
using platform::Process;
using testing::kProgramName;

TEST_F(UpdaterTest, TerminationDuringStartUpEndsThroughTheExitPath) {
  // Start-up is held where it reads the product configuration: a pipe that
  // nobody writes to, so the request surely arrives before any dialog.
  const std::string config = platform::CommonAppDataDir() + "/Zu ZE Zivud/ProductCfg.ini";
  fs::remove(config);
  std::string error;
  auto mkfifo = platform::StartProcess("/usr/bin/mkfifo", platform::JoinCommandLine({config}), "",
                                       platform::ShowWindow::Hidden, &error);
  ASSERT_TRUE(mkfifo) << "this test needs mkfifo (Debian package coreutils): " << error;
  ASSERT_EQ(ExitCodeWithin(*mkfifo, 20000), 0u);
  ASSERT_EQ(fs::status(config).type(), fs::file_type::fifo);

  Process& updater = Start("");
  ASSERT_TRUE(platform::testing::Eventually([&] { return CountLogged(Acp("启动参数：")) == 1; }));
  ASSERT_TRUE(platform::RequestTermination(updater.pid()));
  EXPECT_EQ(ExitCodeWithin(updater, 20000), 1u);

  EXPECT_TRUE(LoggedInOrder({Acp("启动参数："), Acp("程序正常exit")}));
  // It never got past the configuration, let alone to the dialog.
  for (const auto& m : LogMessages()) EXPECT_FALSE(m.starts_with("huo de qi dong lu jing=")) << m;
  EXPECT_EQ(platform::FindWindowByClass(kMainWindowClass), 0u);
}

TEST_F(UpdaterTest, TerminationKeepsTheDownloadWhileAManifestCopyWaits) {
  const ProductProfile& profile = Profile();
  Process& updater = Start("");
  ASSERT_NE(WaitForMainDialog(), 0u);
  std::ofstream(profile.localManifestPath) << "<xml/>";
  std::ofstream(profile.downloadFolder + "package.zip") << "a whole package";

  ASSERT_TRUE(platform::RequestTermination(updater.pid()));
  EXPECT_EQ(ExitCodeWithin(updater, 20000), 1u);

  EXPECT_TRUE(fs::exists(profile.localManifestPath));
  EXPECT_TRUE(fs::exists(profile.downloadFolder + "package.zip"));
  EXPECT_TRUE(LoggedInOrder({Acp("程序正常exit")}));
  for (const auto& m : LogMessages()) EXPECT_EQ(m.find(Acp("删除下载文件")), std::string::npos) << m;
}

}  // namespace
}  // namespace update

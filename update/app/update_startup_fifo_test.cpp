// Start-up held by a named pipe in place of the product configuration, so a
// termination request surely arrives before any dialog.
#include "update/app/testing/updater_process_test.h"

namespace update {
namespace {

using testing::Acp;
using UpdaterTest = testing::UpdaterProcessTest;
namespace fs = std::filesystem;
using platform::Process;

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

}  // namespace
}  // namespace update

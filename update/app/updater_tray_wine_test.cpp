// The real updater under Wine's notification area, docked in a real X tray
// host (Xvfb with trayer, which testing/wine_tray_host.sh starts, with Wine's
// X11 driver): no icon while it runs silently, the icon and its balloon once a
// visible second start makes it leave silent mode, none after the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "platform/message_window.h"
#include "platform/testing/child_process.h"
#include "platform/testing/environment.h"
#include "platform/testing/eventually.h"
#include "platform/testing/notification_area_windows.h"
#include "platform/testing/temp_folder.h"
#include "update/app/main_dialog.h"
#include "update/app/testing/silent_update_server.h"
#include "update/base/language_pack.h"
#include "update/base/update_commands.h"

namespace update::testing {
namespace {

namespace fs = std::filesystem;
using platform::testing::ChildProcess;
using platform::testing::Eventually;
using platform::testing::IconsInTrayHost;
using platform::testing::ShownBalloonText;

class UpdaterWineTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::testing::GetEnvironment("LT_WINE_TRAY_HOST"))
        << "run under testing/wine_tray_host.sh (ctest does): it starts the X tray host";
    std::random_device random;
    root_ = platform::testing::GenericText(fs::temp_directory_path() /
                                           ("lt_updater_wine_tray_" + std::to_string(random())));
    fs::create_directories(root_ + "/app/Logs");
    fs::copy_file(UPDATE_PROGRAM, root_ + "/app/update.exe");
    // The balloons' texts come from the language pack the suite installs.
    fs::create_directories(root_ + "/app/Products/Zu/Language");
    std::ofstream(root_ + "/app/Products/Zu/Language/zh-CN.lang", std::ios::binary) << LanguagePack::TemplateUtf8();
    server_.ServeUpdatersIn(root_ + "/app/");
    platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root_);
    platform::ResetMachineRootForTests();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::unique_ptr<ChildProcess> StartUpdater(const std::vector<std::string>& args) {
    return std::make_unique<ChildProcess>(root_ + "/app/update.exe", args,
                                          std::vector<std::string>{"LUMITRACK_SYSROOT=" + root_});
  }

  SilentUpdateServer server_;
  std::string root_;
};

TEST_F(UpdaterWineTrayTest, TheIconAndItsBalloonComeWhenASilentRunIsAskedToShowItselfAndGoWithTheRun) {
  auto first = StartUpdater({"/silent"});
  platform::WindowHandle dialog = 0;
  ASSERT_TRUE(Eventually([&] { return (dialog = platform::FindWindowByClass(kMainWindowClass)) != 0; },
                         std::chrono::seconds(60)));
  // The icon would have been added before the window was published.
  EXPECT_EQ(IconsInTrayHost(), 0) << "a silent run showed its icon";

  // A visible second start hands over and ends; the first shows its icon and,
  // while its check has no answer yet, says so in a balloon (which Wine
  // shows a moment later, until the updater takes it away).
  auto second = StartUpdater({});
  EXPECT_EQ(second->Wait(), 1);
  ASSERT_TRUE(Eventually([&] { return IconsInTrayHost() == 1; }, std::chrono::seconds(30)))
      << "no icon docked in the X tray host";
  std::string balloon;
  EXPECT_TRUE(Eventually([&] { return !(balloon = ShownBalloonText()).empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(balloon, "正在检查更新，请稍候...");

  // Closing the panel during a download ends the run, icon and all.
  platform::PostMessage(dialog, UM_UPDATE_COMMAND, CMD_EXIT_REQUEST, kScreenProgress);
  EXPECT_EQ(first->Wait(), 1);
  EXPECT_TRUE(Eventually([&] { return IconsInTrayHost() == 0; }));
}

}  // namespace
}  // namespace update::testing

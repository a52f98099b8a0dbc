// The real updater under a real tray host (Xvfb with trayer): no icon while
// it runs silently, the icon once a visible second start makes it leave
// silent mode, and none after the panel's close ended the run.
#include <filesystem>
#include <fstream>

#include "platform/testing/environment.h"
#include "platform/machine_root.h"
#include "platform/message_window.h"
#include "update/app/main_dialog.h"
#include "update/app/testing/silent_update_server.h"
#include "update/base/update_commands.h"
#include "update/ui/testing/tray_host_fixture.h"
#include "platform/testing/temp_folder.h"

namespace update::testing {
namespace {

class UpdaterTrayTest : public TrayHostTest {
 protected:
  void SetUp() override {
    TrayHostTest::SetUp();
    fs::create_directories(root_ + "/app/Logs");
    fs::copy_file(UPDATE_PROGRAM, root_ + "/app/update");
    server_.ServeUpdatersIn(root_ + "/app/");
    platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root_);
    platform::ResetMachineRootForTests();
  }
  std::unique_ptr<ChildProcess> StartUpdater(const std::vector<std::string>& args) {
    std::vector<std::string> env = Env();
    env.push_back("LUMITRACK_SYSROOT=" + root_);
    return std::make_unique<ChildProcess>(root_ + "/app/update", args, env);
  }

  SilentUpdateServer server_;
  platform::testing::TempFolder rootFolder_{"lt-updater-tray"};
  std::string root_ = rootFolder_.text();
};

TEST_F(UpdaterTrayTest, TheIconComesWhenASilentRunIsAskedToShowItselfAndGoesWithTheRun) {
  auto host = StartTrayHost();
  auto first = StartUpdater({"/silent"});
  platform::WindowHandle dialog = 0;
  ASSERT_TRUE(Eventually([&] { return (dialog = platform::FindWindowByClass(kMainWindowClass)) != 0; },
                         std::chrono::seconds(30)));
  EXPECT_FALSE(InTrayHost("update")) << "a silent run showed its icon";

  // A visible second start hands over and ends; the first shows its icon.
  auto second = StartUpdater({});
  EXPECT_EQ(second->Wait(), 1);
  ASSERT_TRUE(Eventually([&] { return InTrayHost("update"); }, std::chrono::seconds(30)));

  // Closing the panel during a download ends the run, icon and all.
  platform::PostMessage(dialog, UM_UPDATE_COMMAND, CMD_EXIT_REQUEST, kScreenProgress);
  EXPECT_EQ(first->Wait(), 1);
  EXPECT_TRUE(Eventually([&] { return !InTrayHost("update"); }));
  Stop(*host);
}

}  // namespace
}  // namespace update::testing

// The watch manager when a watched volume or folder goes away. Under Wine a
// watched folder is not removed while watched, and a drive whose medium is
// taken out stays watched, so these run on Linux only.
#include "webbridge/watch/watch_directory_manager_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace webbridge {
namespace {

using namespace webbridge::testing;

namespace fs = std::filesystem;

TEST_F(WatchManagerTest, DrivesAreWatchedAgainAfterTheirVolumesGo) {
  WriteRootFile("drives.ini", "[C]\nPath=drives/c\n[E]\nPath=media/usb\nType=removable\n");
  std::string usb = root_ + "/media/usb";
  fs::create_directories(usb);
  StartManager();
  Watch(L"e:\\");

  // Medium taken out while the folder stays: the monitor re-arms the drive,
  // which then waits; put back, it is watched again.
  WriteRootFile("drives.ini", "[C]\nPath=drives/c\n[E]\nPath=media/usb\nType=removable\nMedium=0\n");
  EXPECT_TRUE(Eventually([&] { return !manager_.IsWatching(L"e:\\"); }));
  WriteRootFile("drives.ini", "[C]\nPath=drives/c\n[E]\nPath=media/usb\nType=removable\n");
  EXPECT_TRUE(Eventually([&] { return manager_.IsWatching(L"e:\\"); }));

  // The volume's folder goes away (unmounted): armed again, watched when back.
  fs::remove_all(usb);
  EXPECT_TRUE(Eventually([&] { return !manager_.IsWatching(L"e:\\"); }));
  EXPECT_EQ(manager_.WatchedPaths().size(), 1u);
  fs::create_directories(usb);
  EXPECT_TRUE(Eventually([&] { return manager_.IsWatching(L"e:\\"); }));
}

TEST_F(WatchManagerTest, AFolderWhoseWatchFailsLeavesTheTable) {
  StartManager();
  std::string folder = root_ + "/plain";
  fs::create_directories(folder);
  Watch(W(folder));
  fs::remove_all(folder);
  EXPECT_TRUE(Eventually([&] { return manager_.WatchedPaths().empty(); }));
}

}  // namespace
}  // namespace webbridge

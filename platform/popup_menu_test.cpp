#include "platform/popup_menu.h"

#include <gtest/gtest.h>

#include "platform/testing/window_test_support.h"

namespace platform {
namespace {

using testing::PumpUntil;
using testing::RecordingWindow;

PopupMenu TrayMenu() {
  PopupMenu menu;
  menu.items = {{100, L"打开"}, {0, L""}, {101, L"Check"}, {102, L"Exit"}};
  menu.defaultItem = 2;
  return menu;
}

TEST(PopupMenu, EditsByCommandAndPositionKeepTheDefaultOnItsItem) {
  PopupMenu menu = TrayMenu();
  EXPECT_TRUE(menu.RenameCommand(101, L"Check now"));
  EXPECT_FALSE(menu.RenameCommand(0, L"a separator has no command"));
  EXPECT_FALSE(menu.RenameCommand(999, L"x"));
  EXPECT_EQ(menu.items[2].text, L"Check now");

  EXPECT_TRUE(menu.DeleteAt(0));  // before the default: it moves up with its item
  EXPECT_EQ(menu.defaultItem, 1);
  EXPECT_EQ(menu.items[menu.defaultItem].command, 101u);
  EXPECT_TRUE(menu.DeleteAt(1));  // the default itself: none is left
  EXPECT_EQ(menu.defaultItem, -1);
  EXPECT_FALSE(menu.DeleteAt(2));
  EXPECT_FALSE(menu.SetDefaultItem(2));
  EXPECT_TRUE(menu.SetDefaultItem(1));
  EXPECT_EQ(menu.items[1].command, 102u);
}

TEST(PopupMenu, TrackingRecordsWhatAUserWouldSeeAndHeadlessChoosesNothing) {
  testing::EnsureApplication();
  RecordingWindow owner;
  EXPECT_FALSE(TrackPopupMenu(PopupMenu{}, owner.handle()));
  EXPECT_FALSE(TrackPopupMenu(TrayMenu(), 0));

  ASSERT_TRUE(TrackPopupMenu(TrayMenu(), owner.handle()));
  std::optional<PopupMenu> seen = LastTrackedPopupMenu();
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->items.size(), 4u);
  EXPECT_EQ(seen->items[0].text, L"打开");
  EXPECT_EQ(seen->defaultItem, 2);
  // Headless (the offscreen platform, Wine's null driver) nobody answers the
  // menu: no command arrives before the sentinel.
  owner.Post(WM_USER, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return owner.Count(WM_USER) == 1; }));
  EXPECT_EQ(owner.Count(WM_COMMAND), 0u);
}

}  // namespace
}  // namespace platform

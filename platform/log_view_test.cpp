/*
 * A single test takes a LogView through creation, SetText from four threads and from its own
 * thread, the mirror file, a click, a close and removal of the controls. ScopedEnvironment names
 * the mirror before the view is built, and the file is read back after each shown text.
 */
#include "platform/log_view.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/testing/environment.h"
#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/window_test_support.h"

namespace platform {
namespace {

using testing::PumpUntil;

TEST(LogView, ShowsTheLatestTextFromAnyThreadAndMirrorsIt) {
  testing::EnsureApplication();
  testing::TempFolder folder("lt-log-view");
  const std::string mirror = (folder.path() / "shown.txt").string();
  testing::ScopedEnvironment env("LUMITRACK_LOG_VIEW_FILE", mirror);

  LogView view(L"WEBBRIDGE");
  EXPECT_FALSE(view.hasControls());
  // CreateControls applies its text on this thread, so the mirror already holds it at the check
  // below.
  view.CreateControls(L"Welcome", {10, 10, 300, 200}, L"Clean", {10, 220, 80, 24});
  EXPECT_EQ(view.title(), L"WEBBRIDGE");
  EXPECT_EQ(view.text(), L"Welcome");
  EXPECT_EQ(view.caption(), L"Clean");
  EXPECT_EQ(view.textRect(), (ControlRect{10, 10, 300, 200}));
  EXPECT_EQ(view.buttonRect(), (ControlRect{10, 220, 80, 24}));
  EXPECT_EQ(testing::ReadFile(mirror), "Welcome");

  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&view, t] {
      // That makes 200 calls in all; PendingText keeps at most one show queued, and that show
      // carries the latest text.
      for (int i = 0; i < 50; ++i) view.SetText(L"worker " + std::to_wstring(t) + L"-" + std::to_wstring(i));
    });
  for (std::thread& w : workers) w.join();
  view.SetText(L"第一行\r\nlast\r\n");  // the latest call, on the view's own thread
  EXPECT_EQ(view.text(), L"第一行\nlast\n");
  // The workers' queued requests run after it and must not bring back an older text.
  testing::RecordingWindow sentinel;
  sentinel.Post(WM_USER, 0, 0);
  // The sentinel's message is posted after the workers' queued shows, and the test waits for it as
  // the sign that those have been pumped.
  ASSERT_TRUE(PumpUntil([&] { return sentinel.Count(WM_USER) == 1; }));
  EXPECT_EQ(view.text(), L"第一行\nlast\n");
  // The mirror keeps the "\r\n" line ends of the given text, in UTF-8, while the box shows bare
  // '\n'.
  EXPECT_EQ(testing::ReadFile(mirror), "\xE7\xAC\xAC\xE4\xB8\x80\xE8\xA1\x8C\r\nlast\r\n");

  int clicks = 0, closes = 0;
  view.OnButtonClicked([&] { ++clicks; });
  view.OnClosed([&] { ++closes; });
  view.Show(true);
  EXPECT_TRUE(view.visible());
  view.ClickButton();
  EXPECT_EQ(clicks, 1);
  view.Close();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(view.visible());
  view.DestroyControls();
  EXPECT_FALSE(view.hasControls());
  EXPECT_EQ(view.text(), L"");
}

}  // namespace
}  // namespace platform

/*
 * Tests the public tray calls end to end: ShellNotifyIcon applies a command, CurrentTrayIcons
 * reads back what was recorded, and LastNotifyIconError gives the result of this thread's latest
 * call. The first test covers an add with tip and callback, a balloon shown and then cleared by a
 * modify, one refused command for each error, and a delete. The second test restarts the host and
 * expects the taskbar-created broadcast, the icon gone from the records and a new add that
 * succeeds, then destroys a window and expects its icon to go.
 */
#include "platform/tray.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/testing/window_test_support.h"

namespace platform {
namespace {

using testing::PumpUntil;
using testing::RecordingWindow;

constexpr std::uint32_t kCallback = WM_USER + 7;

// Returns nullopt when no recorded icon has this window and id, so a test can check for absence as
// well as read fields.
std::optional<TrayIconState> IconOf(WindowHandle window, std::uint32_t id) {
  for (const TrayIconState& s : CurrentTrayIcons())
    if (s.window == window && s.id == id) return s;
  return std::nullopt;
}

// Only size, window, id and flags are set here; each test fills in the fields its flags name.
NotifyIconData Record(WindowHandle window, std::uint32_t id, std::uint32_t flags) {
  NotifyIconData d;
  d.cbSize = kNotifyIconDataSize;
  d.hWnd = window;
  d.uID = id;
  d.uFlags = flags;
  return d;
}

class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
};

TEST_F(TrayTest, IconsKeepTheShellsRulesAndShowTheirTipAndBalloon) {
  RecordingWindow window;
  NotifyIconData d = Record(window.handle(), 3, NIF_MESSAGE | NIF_TIP);
  d.uCallbackMessage = kCallback;
  CopyToField(d.szTip, L"软件升级 — a tip longer than the field is cut to what fits before the zero at its end, "
                       L"as the shell cuts it, and this sentence goes on past one hundred and twenty-seven");
  // NIF_ICON is left out, so this add records a message and a tip but no image.
  ASSERT_TRUE(ShellNotifyIcon(NIM_ADD, d));
  std::optional<TrayIconState> s = IconOf(window.handle(), 3);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->callbackMessage, kCallback);
  // The tip is longer than 127 characters, so this checks that the copy was cut and that the wide
  // characters at its start were kept.
  EXPECT_EQ(s->tip.size(), 127u);
  EXPECT_EQ(s->tip.substr(0, 4), L"软件升级");
  EXPECT_FALSE(s->balloonShown);

  NotifyIconData balloon = Record(window.handle(), 3, NIF_INFO);
  CopyToField(balloon.szInfoTitle, L"新版本");
  CopyToField(balloon.szInfo, L"3.2 is ready");
  balloon.dwInfoFlags = NIIF_WARNING;
  ASSERT_TRUE(ShellNotifyIcon(NIM_MODIFY, balloon));
  s = IconOf(window.handle(), 3);
  EXPECT_TRUE(s->balloonShown);
  EXPECT_EQ(s->balloonTitle, L"新版本");
  EXPECT_EQ(s->balloonText, L"3.2 is ready");
  EXPECT_EQ(s->balloonIcon, NIIF_WARNING);
  EXPECT_EQ(s->callbackMessage, kCallback);  // what the flags do not name stays
  // Empty title and text together set balloonShown to false, because an NIF_INFO modify with
  // nothing to show takes the balloon away.
  CopyToField(balloon.szInfoTitle, L"");
  CopyToField(balloon.szInfo, L"");
  ASSERT_TRUE(ShellNotifyIcon(NIM_MODIFY, balloon));
  EXPECT_FALSE(IconOf(window.handle(), 3)->balloonShown);

  // Each row triggers one of the table's errors: re-adding d repeats a live window and id, id 4
  // was never added, window 0 is not a live window, and message 7 is no known command.
  struct Refused {
    std::uint32_t message;
    NotifyIconData data;
    int error;
  } refused[] = {
      {NIM_ADD, d, kErrorIconExists},
      {NIM_MODIFY, Record(window.handle(), 4, NIF_TIP), kErrorNoSuchIcon},
      {NIM_DELETE, Record(window.handle(), 4, 0), kErrorNoSuchIcon},
      {NIM_ADD, Record(0, 4, 0), kErrorInvalidWindow},
      {7, Record(window.handle(), 3, 0), kErrorBadRecord},
  };
  // With cbSize zeroed the size check fails before the window or message is looked at; an unknown
  // message would return kErrorBadRecord as well.
  refused[4].data.cbSize = 0;
  for (const Refused& r : refused) {
    // The message is streamed into the failure text so a failing row can be identified.
    EXPECT_FALSE(ShellNotifyIcon(r.message, r.data)) << r.message;
    EXPECT_EQ(LastNotifyIconError(), r.error) << r.message;
  }
  EXPECT_TRUE(ShellNotifyIcon(NIM_DELETE, Record(window.handle(), 3, 0)));
  // ShellNotifyIcon stores every result, so a success resets the error to 0.
  EXPECT_EQ(LastNotifyIconError(), 0);
  EXPECT_FALSE(IconOf(window.handle(), 3));
}

TEST_F(TrayTest, IconsGoWithTheirWindowAndComeBackWhenTheHostRestarts) {
  RecordingWindow window;
  ASSERT_TRUE(ShellNotifyIcon(NIM_ADD, Record(window.handle(), 1, NIF_TIP)));
  // Forgets every record and broadcasts the taskbar-created message as a restarted host would.
  RestartTrayHostForTesting();
  const std::uint32_t created = RegisterWindowMessage(kTaskbarCreatedMessage);
  // Waits until the window has received the broadcast exactly once.
  ASSERT_TRUE(PumpUntil([&] { return window.Count(created) == 1; }));
  EXPECT_FALSE(IconOf(window.handle(), 1));
  // The add succeeds again because the restart left no record with this key.
  ASSERT_TRUE(ShellNotifyIcon(NIM_ADD, Record(window.handle(), 1, NIF_TIP)));

  RecordingWindow gone;
  const WindowHandle handle = gone.handle();
  ASSERT_TRUE(ShellNotifyIcon(NIM_ADD, Record(handle, 2, NIF_TIP)));
  gone.Destroy();
  // Polled rather than checked once, because the icon goes only after the back end sees the window
  // gone.
  ASSERT_TRUE(PumpUntil([&] { return !IconOf(handle, 2); }));
  EXPECT_TRUE(IconOf(window.handle(), 1));
  // The dead window fails the window check, so the add is refused with kErrorInvalidWindow rather
  // than kErrorIconExists.
  EXPECT_FALSE(ShellNotifyIcon(NIM_ADD, Record(handle, 2, NIF_TIP)));
  EXPECT_EQ(LastNotifyIconError(), kErrorInvalidWindow);
  // Removes the remaining icon so no record outlives the test.
  EXPECT_TRUE(ShellNotifyIcon(NIM_DELETE, Record(window.handle(), 1, 0)));
}

}  // namespace
}  // namespace platform

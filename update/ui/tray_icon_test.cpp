/*
 * Exercises CTrayIcon and the CSubclassWnd hooks it rests on against real windows of the test
 * platform. RecordingWindow counts what reaches a window's own procedure, Shown reads back what
 * the notification area holds, and Drain waits until everything posted so far has run. The tests
 * check several things: hooks chain and unhook in any order, icon, tip and balloon texts land in
 * their fields and are cut to fit, a shown icon returns after the tray host restarts, only a
 * right-button release on the icon's own id opens the menu, and calls from another thread run in
 * order on the window's thread.
 */
#include "update/ui/tray_icon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/codepage.h"
#include "platform/popup_menu.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/window_test_support.h"
#include "update/base/language_pack.h"
#include "update/base/testing/built_in_texts.h"
#include "update/base/testing/log_capture.h"
#include "update/ui/tray_resources.h"

namespace update {
namespace {

using platform::testing::PumpUntil;
using platform::testing::RecordingWindow;

class TrayIconTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::testing::EnsureApplication();
    // The menu's texts come from the language pack.
    testing::LoadBuiltInTexts();
  }

  // What the notification area shows for (window, id), if anything.
  static std::optional<platform::TrayIconState> Shown(platform::WindowHandle window, std::uint32_t id) {
    // The window and id pair tells icons apart, so two icons on one window, such as IDR_TRAYICON
    // and IDR_TRAYICON + 1, are looked up separately.
    for (const auto& s : platform::CurrentTrayIcons())
      if (s.window == window && s.id == id) return s;
    return std::nullopt;
  }

  // Posts a message after everything queued so far and waits until it arrived.
  static void Drain(RecordingWindow& window) {
    constexpr std::uint32_t kSentinel = platform::WM_USER + 999;
    // Counting from the value before the post lets a test drain more than once, and the ASSERT
    // fails the test if PumpUntil gives up.
    const std::size_t before = window.Count(kSentinel);
    window.Post(kSentinel, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return window.Count(kSentinel) > before; }));
  }
};

// A tray icon that records the events its hook handed it.
class RecordingTrayIcon : public CTrayIcon {
 public:
  using CTrayIcon::CTrayIcon;
  // Each (id, event) pair the hook passed in, in arrival order.
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> events;
  int OnTrayNotification(std::uintptr_t id, std::intptr_t event) override {
    events.emplace_back(id, event);
    // The base runs after recording, so the default handling (menu, consumed double click) still
    // happens and its answer goes back to the hook.
    return CTrayIcon::OnTrayNotification(id, event);
  }
};

// Two icons hook one window, and a message reaches both hooks and then the window's own procedure
// once. Resetting the older hook first checks that unhooking out of order keeps the chain whole.
TEST_F(TrayIconTest, HooksChainOnOneWindowAndUnhookingRestoresTheWindowsOwnProcedure) {
  RecordingWindow dialog;
  const platform::WindowProcedure own = platform::GetWindowProcedure(dialog.handle());
  ASSERT_NE(own, nullptr);
  auto first = std::make_unique<RecordingTrayIcon>(IDR_TRAYICON);
  auto second = std::make_unique<RecordingTrayIcon>(IDR_TRAYICON);
  first->SetNotificationWnd(dialog.handle(), UM_TRAY_NOTIFY);
  second->SetNotificationWnd(dialog.handle(), UM_TRAY_NOTIFY);

  dialog.Send(UM_TRAY_NOTIFY, IDR_TRAYICON, platform::WM_MOUSEMOVE);
  EXPECT_EQ(first->events.size(), 1u);
  EXPECT_EQ(second->events.size(), 1u);
  EXPECT_EQ(dialog.Count(UM_TRAY_NOTIFY), 1u);  // and the window itself still gets it

  first.reset();  // removing the older hook leaves the newer one working
  dialog.Send(UM_TRAY_NOTIFY, IDR_TRAYICON, platform::WM_MOUSEMOVE);
  EXPECT_EQ(second->events.size(), 2u);
  EXPECT_EQ(dialog.Count(UM_TRAY_NOTIFY), 2u);
  // While any hook remains, the window's procedure is not its own.
  EXPECT_NE(platform::GetWindowProcedure(dialog.handle()), own);

  second.reset();
  // Only when the last hook goes is the saved procedure back in place.
  EXPECT_EQ(platform::GetWindowProcedure(dialog.handle()), own);
  dialog.Send(UM_TRAY_NOTIFY, IDR_TRAYICON, platform::WM_MOUSEMOVE);
  EXPECT_EQ(dialog.Count(UM_TRAY_NOTIFY), 3u);
}

// Destroying the window must unhook every CSubclassWnd on it, whichever order they were hooked in.
TEST_F(TrayIconTest, ADestroyedWindowLosesItsHooksBeforeItsLastMessage) {
  RecordingWindow dialog;
  class Watcher : public CSubclassWnd {
   public:
    std::vector<std::uint32_t> seen;
    std::vector<std::uint32_t> current;

   protected:
    std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
      seen.push_back(msg);
      if (const Message* m = CurrentMessage()) current.push_back(m->msg);
      return CSubclassWnd::WindowProc(msg, w, l);
    }
  } inner, outer;
  ASSERT_TRUE(inner.HookWindow(dialog.handle()));
  ASSERT_TRUE(outer.HookWindow(dialog.handle()));
  // Outside the handling of a hooked message, no message is current.
  EXPECT_EQ(CSubclassWnd::CurrentMessage(), nullptr);

  dialog.Destroy();
  EXPECT_EQ(inner.hookedWindow(), 0u);
  EXPECT_EQ(outer.hookedWindow(), 0u);
  // Both saw WM_DESTROY as the current message, neither WM_NCDESTROY, which
  // reached the window's own procedure.
  EXPECT_EQ(inner.seen, std::vector<std::uint32_t>{platform::WM_DESTROY});
  EXPECT_EQ(outer.current, std::vector<std::uint32_t>{platform::WM_DESTROY});
  EXPECT_EQ(dialog.Count(platform::WM_NCDESTROY), 1u);
  EXPECT_EQ(CSubclassWnd::CurrentMessage(), nullptr);
  // After the destroy, hooking fails instead of attaching to a dead handle.
  EXPECT_FALSE(inner.HookWindow(dialog.handle()));  // nothing left to hook
}

// Walks one icon through add, modify, remove, re-add and removal by resource 0.
TEST_F(TrayIconTest, IconComesGoesAndComesBackWithItsTip) {
  RecordingWindow dialog;
  CTrayIcon tray(IDR_TRAYICON);
  tray.SetNotificationWnd(dialog.handle(), UM_TRAY_NOTIFY);
  EXPECT_EQ(tray.record().cbSize, 936u);
  EXPECT_TRUE(tray.RemoveIcon() == false);  // nothing shown yet
  EXPECT_TRUE(tray.SetIcon(platform::IconHandle{}));  // nothing to take away: success

  ASSERT_TRUE(tray.SetIcon(IDI_TRAYICON));
  auto shown = Shown(dialog.handle(), IDR_TRAYICON);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->hasIcon);
  // With resource ids, the tip is the image's string resource, which LoadStringResource gives
  // non-empty for IDI_TRAYICON.
  EXPECT_EQ(shown->tip, LoadStringResource(IDI_TRAYICON));
  EXPECT_FALSE(shown->tip.empty());
  EXPECT_EQ(shown->callbackMessage, UM_TRAY_NOTIFY);

  // Changing the tip modifies the icon shown.
  ASSERT_TRUE(tray.SetIcon(tray.record().hIcon, "tip two"));
  // The tip is given in the system code page and read back as wide text.
  EXPECT_EQ(Shown(dialog.handle(), IDR_TRAYICON)->tip, L"tip two");

  ASSERT_TRUE(tray.RemoveIcon());
  EXPECT_FALSE(Shown(dialog.handle(), IDR_TRAYICON));
  ASSERT_NE(tray.record().hIcon, nullptr);  // kept
  // RemoveIcon kept the handle, so passing it back re-adds the icon without another load.
  ASSERT_TRUE(tray.SetIcon(tray.record().hIcon));
  // No tip was passed, and the record's earlier tip is shown again.
  EXPECT_EQ(Shown(dialog.handle(), IDR_TRAYICON)->tip, L"tip two");

  ASSERT_TRUE(tray.SetIcon(0u));  // resource 0 takes it away
  EXPECT_FALSE(Shown(dialog.handle(), IDR_TRAYICON));
  EXPECT_EQ(tray.record().hIcon, nullptr);
}

// Texts longer than their fields are cut: a 200-byte tip becomes 127 characters, balloon text 255
// and title 63.
TEST_F(TrayIconTest, TextsAreCutToTheirFields) {
  RecordingWindow dialog;
  CTrayIcon tray(IDR_TRAYICON);
  tray.SetNotificationWnd(dialog.handle(), UM_TRAY_NOTIFY);
  const std::string longTip(200, 't');
  ASSERT_TRUE(tray.SetIcon(LoadIconResource(IDI_TRAYICON, 16), longTip.c_str()));
  EXPECT_EQ(Shown(dialog.handle(), IDR_TRAYICON)->tip, std::wstring(127, L't'));

  // A character that takes more than one byte in the system code page.
  const std::string wide = codepage::WideToAcp(L"更");
  struct Case {
    std::string text, title;
    std::wstring shownText, shownTitle;
  } cases[] = {
      {std::string(400, 'x'), std::string(100, 'y'), std::wstring(255, L'x'), std::wstring(63, L'y')},
      // The 300-byte buffer ends inside a character: the character is left out.
      {std::string(298, 'a') + wide, "t", std::wstring(255, L'a'), L"t"},
      {"short", "", L"short", L""},
  };
  // One icon serves every case, so each ShowBalloon replaces the texts of the one before. A case
  // with an empty title still shows, since hiding needs both the text and the title empty.
  for (const Case& c : cases) {
    EXPECT_TRUE(tray.ShowBalloon(c.text, c.title, 0, platform::NIIF_USER));
    auto s = Shown(dialog.handle(), IDR_TRAYICON);
    EXPECT_EQ(s->balloonText, c.shownText);
    EXPECT_EQ(s->balloonTitle, c.shownTitle);
    EXPECT_EQ(s->balloonIcon, platform::NIIF_USER);
    EXPECT_TRUE(s->balloonShown);
  }
  // Two bytes short of the buffer's end, a whole character fits.
  const std::string fits = std::string(10, 'a') + wide;
  tray.ShowBalloon(fits, "t", 0, platform::NIIF_USER);
  EXPECT_EQ(Shown(dialog.handle(), IDR_TRAYICON)->balloonText, codepage::AcpToWide(fits));
}

// With the icon shown, an empty balloon hides without logging. Once the icon is removed the
// notification area refuses the balloon, ShowBalloon still answers true, and the refusal is logged
// with its error code.
TEST_F(TrayIconTest, EmptyBalloonHidesTheShowingOneAndARefusedBalloonIsLogged) {
  testing::LogCapture log;
  RecordingWindow dialog;
  CTrayIcon tray(IDR_TRAYICON);
  tray.SetNotificationWnd(dialog.handle(), UM_TRAY_NOTIFY);
  ASSERT_TRUE(tray.SetIcon(IDI_TRAYICON));
  ASSERT_TRUE(tray.ShowBalloon("checking", "title", 0, platform::NIIF_USER));
  ASSERT_TRUE(Shown(dialog.handle(), IDR_TRAYICON)->balloonShown);
  EXPECT_TRUE(tray.ShowBalloon("", "", 0, platform::NIIF_USER));
  EXPECT_FALSE(Shown(dialog.handle(), IDR_TRAYICON)->balloonShown);
  EXPECT_THAT(log.Messages(), ::testing::Not(::testing::Contains(::testing::HasSubstr("气泡提示出错"))));

  ASSERT_TRUE(tray.RemoveIcon());
  EXPECT_TRUE(tray.ShowBalloon("late", "title", 0, platform::NIIF_USER));  // refused, still success
  // The expected line is built in the system code page, since the log records it that way.
  const std::string expected = codepage::Utf8ToAcp("气泡提示出错，可能由于编码引起：错误代码：") +
                               std::to_string(platform::kErrorNoSuchIcon);
  EXPECT_THAT(log.Messages(), ::testing::Contains(expected));
}

// The host restart drops every icon. The shown one is added anew with its tip, while the removed
// one on the same window, under its own id, must stay away.
TEST_F(TrayIconTest, ShownIconReturnsWhenTheTrayHostComesBackARemovedOneStaysAway) {
  RecordingWindow dialog;
  CTrayIcon shownTray(IDR_TRAYICON);
  CTrayIcon removedTray(IDR_TRAYICON + 1);
  for (CTrayIcon* t : {&shownTray, &removedTray}) {
    t->SetNotificationWnd(dialog.handle(), UM_TRAY_NOTIFY);
    ASSERT_TRUE(t->SetIcon(LoadIconResource(IDI_TRAYICON, 16), "same tip"));
  }
  ASSERT_TRUE(removedTray.RemoveIcon());

  platform::RestartTrayHostForTesting();
  EXPECT_FALSE(Shown(dialog.handle(), IDR_TRAYICON));  // gone with the host
  // The icon comes back only once the window's messages are pumped.
  ASSERT_TRUE(PumpUntil([&] { return Shown(dialog.handle(), IDR_TRAYICON).has_value(); }));
  EXPECT_EQ(Shown(dialog.handle(), IDR_TRAYICON)->tip, L"same tip");
  EXPECT_TRUE(shownTray.shown());
  // Any queued work for the removed icon runs before the check that it stayed away.
  Drain(dialog);
  EXPECT_FALSE(Shown(dialog.handle(), IDR_TRAYICON + 1));
}

// A posted right-button release goes through the hook to OnTrayNotification. The menu shows with
// texts from the language pack: show-main first and default, a separator, exit last.
TEST_F(TrayIconTest, RightClickShowsTheRenamedMenuALauncherStartKeepsOnlyItsLastItem) {
  RecordingWindow dialog;
  RecordingTrayIcon tray(IDR_TRAYICON);
  tray.SetNotificationWnd(dialog.handle(), UM_TRAY_NOTIFY);
  ASSERT_TRUE(tray.SetIcon(IDI_TRAYICON));
  const std::wstring show = codepage::AcpToWide(LanguagePack::Instance().Get(Update1020));
  const std::wstring exit = codepage::AcpToWide(LanguagePack::Instance().Get(Update1019));
  ASSERT_FALSE(show.empty());

  dialog.Post(UM_TRAY_NOTIFY, IDR_TRAYICON, platform::WM_RBUTTONUP);
  Drain(dialog);
  auto menu = platform::LastTrackedPopupMenu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->items.size(), 3u);
  EXPECT_EQ(menu->items[0].command, ID_TRAY_SHOW_MAIN);
  EXPECT_EQ(menu->items[0].text, show);
  EXPECT_EQ(menu->items[2].command, ID_TRAY_EXIT);
  EXPECT_EQ(menu->items[2].text, exit);
  EXPECT_EQ(menu->defaultItem, 0);
  EXPECT_EQ(dialog.Count(platform::WM_NULL), 1u);  // posted after the menu

  // With the launcher flag set, the same event shows only the exit item.
  tray.SetStartedFromLauncher(true);
  dialog.Post(UM_TRAY_NOTIFY, IDR_TRAYICON, platform::WM_RBUTTONUP);
  Drain(dialog);
  menu = platform::LastTrackedPopupMenu();
  ASSERT_EQ(menu->items.size(), 1u);
  EXPECT_EQ(menu->items[0].command, ID_TRAY_EXIT);
  EXPECT_EQ(menu->items[0].text, exit);
}

// Events that must not open the menu are passed in directly. The sentinel menu tracked first
// proves no later menu replaced it, and no WM_NULL follows.
TEST_F(TrayIconTest, OnlyARightButtonReleaseOnItsOwnIdShowsTheMenu) {
  RecordingWindow dialog;
  RecordingTrayIcon tray(IDR_TRAYICON);
  tray.SetNotificationWnd(dialog.handle(), UM_TRAY_NOTIFY);
  ASSERT_TRUE(tray.SetIcon(IDI_TRAYICON));
  platform::PopupMenu sentinel;
  sentinel.items = {{1, L"sentinel"}};
  ASSERT_TRUE(platform::TrackPopupMenu(sentinel, dialog.handle()));

  struct Case {
    std::uintptr_t id;
    std::intptr_t event;
    int answer;
  } cases[] = {{IDR_TRAYICON, platform::WM_LBUTTONDBLCLK, 1},  // consumed, no menu
               {IDR_TRAYICON, platform::WM_LBUTTONUP, 0},
               {IDR_TRAYICON, platform::WM_RBUTTONDOWN, 0},
               {IDR_TRAYICON + 1, platform::WM_RBUTTONUP, 0}};
  // A double click answers 1 (consumed). A left release, a right press, and a right release for
  // another id all answer 0.
  for (const Case& c : cases) EXPECT_EQ(tray.OnTrayNotification(c.id, c.event), c.answer) << c.event;
  EXPECT_EQ(platform::LastTrackedPopupMenu()->items[0].text, L"sentinel");
  EXPECT_EQ(dialog.Count(platform::WM_NULL), 0u);
}

// The worker's calls are queued and answer true, yet none runs before the window's thread pumps.
// Drain then runs them in the order asked.
TEST_F(TrayIconTest, CallsFromAnotherThreadRunOnTheWindowsThread) {
  RecordingWindow dialog;
  CTrayIcon tray(IDR_TRAYICON);
  tray.SetNotificationWnd(dialog.handle(), UM_TRAY_NOTIFY);
  ASSERT_TRUE(tray.SetIcon(IDI_TRAYICON));
  std::thread worker([&] {
    EXPECT_TRUE(tray.ShowBalloon("from worker", "t", 0, platform::NIIF_USER));
    EXPECT_TRUE(tray.RemoveIcon());
    EXPECT_TRUE(tray.SetIcon(IDI_TRAYICON));
  });
  worker.join();
  EXPECT_TRUE(Shown(dialog.handle(), IDR_TRAYICON)->balloonText.empty());  // nothing ran yet
  Drain(dialog);
  auto s = Shown(dialog.handle(), IDR_TRAYICON);
  ASSERT_TRUE(s);  // removed, then shown again, in the order asked
  // Removing the icon took the balloon with it, and showing it again adds no balloon.
  EXPECT_FALSE(s->balloonShown);
}

}  // namespace
}  // namespace update

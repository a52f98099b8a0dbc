// The status notifications: the percentages the panel is given for the
// engines' progress reports, the tray's balloons as the notification area
// holds them (the recording tray of a desktop without a tray host), and what
// the main dialog asks of the panel for tray events, menu items and progress
// messages.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "platform/testing/window_test_support.h"
#include "platform/tray.h"
#include "platform/window_messages.h"
#include "update/app/main_dialog.h"
#include "update/app/status_notifications.h"
#include "update/base/language_pack.h"
#include "update/base/testing/built_in_texts.h"
#include "update/base/update_commands.h"
#include "update/check/update_check.h"
#include "update/check/update_manifest.h"
#include "update/download/p2p_progress.h"
#include "update/download/progress_report.h"
#include "update/install/incremental_update.h"
#include "update/ui/panel_template.h"
#include "update/ui/subclass_wnd.h"
#include "update/ui/tray_icon.h"
#include "update/ui/tray_resources.h"

namespace update {
namespace {

using platform::testing::PumpUntil;

TEST(ProgressPercent, PeerToPeerCountsAreReducedBeforeTheyAreMultiplied) {
  constexpr std::int64_t kGB = 1024LL * 1024 * 1024;
  struct Case {
    std::int64_t received, total;
    std::optional<int> percent;
  } cases[] = {
      {5 * kGB, 10 * kGB, 50},   // the product of the raw counts would overflow
      {INT64_MAX / 2, INT64_MAX, 49},
      {1, 3, 33},
      {10240, 10240, 100},
      {0, 0, std::nullopt},      // a total of 0 changes nothing
      {5, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.received << " of " << c.total);
    EXPECT_EQ(P2PPercent(c.received, c.total), c.percent);
  }
}

TEST(ProgressPercent, CopiedFilesAreAPercentageOfAllAndAllIsAHundred) {
  EXPECT_EQ(SimplePercent(3, 1), 33);
  EXPECT_EQ(SimplePercent(7, 7), 100);
  EXPECT_EQ(SimplePercent(200, 199), 99);
  EXPECT_EQ(SimplePercent(0, 0), std::nullopt);
}

TEST(ProgressPercent, SegmentReportsOfOnePercentAreNotShownAndNoneAbove99) {
  EXPECT_EQ(SegmentPercentToShow(0), std::nullopt);
  EXPECT_EQ(SegmentPercentToShow(1), std::nullopt);
  EXPECT_EQ(SegmentPercentToShow(2), 2);
  EXPECT_EQ(SegmentPercentToShow(100), 99);
}

std::wstring Text(LanguageSlot id) { return codepage::AcpToWide(LanguagePack::Instance().Get(id)); }
std::wstring Formatted(LanguageSlot id) { return codepage::AcpToWide(LanguagePack::Instance().Formatted(id)); }

// What the panel is asked by the main dialog, seen before the panel acts on it.
class PanelCommands : public CSubclassWnd {
 public:
  static constexpr std::uint32_t kSentinel = platform::WM_USER + 999;

  std::vector<std::pair<std::uintptr_t, std::intptr_t>> got;  // (code, argument)
  std::size_t sentinels = 0;

  std::size_t Count(std::uintptr_t code) const {
    std::size_t n = 0;
    for (const auto& [c, arg] : got) n += c == code;
    return n;
  }
  std::vector<std::intptr_t> Percents() const {
    std::vector<std::intptr_t> out;
    for (const auto& [c, arg] : got)
      if (c == CMD_PROGRESS) out.push_back(arg);
    return out;
  }

 protected:
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
    if (msg == UM_UPDATE_COMMAND) got.emplace_back(w, l);
    if (msg == kSentinel) ++sentinels;
    return CSubclassWnd::WindowProc(msg, w, l);
  }
};

class MainDialogTray : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::EnsureApplication();
    testing::LoadBuiltInTexts();
    dialog_.CreateWindows();
    ASSERT_TRUE(panel_.HookWindow(dialog_.PanelWindow()));
  }
  void TearDown() override { dialog_.Destroy(); }

  void TrayEvent(std::intptr_t event) { dialog_.Send(UM_TRAY_NOTIFY, IDR_TRAYICON, event); }
  // The balloon shown over the dialog's icon, "" for none.
  std::wstring Balloon() const {
    for (const auto& icon : platform::CurrentTrayIcons())
      if (icon.window == dialog_.handle() && icon.balloonShown) return icon.balloonText;
    return L"";
  }

  // The panel on its download screen, as the flow shows it.
  void ShowPanel() {
    platform::SendMessage(dialog_.PanelWindow(), UM_UPDATE_COMMAND, CMD_SHOW_PROGRESS, 2);
    Drain();
  }
  // Waits until everything posted on this thread so far has been handled.
  void Drain() {
    const std::size_t before = panel_.sentinels;
    platform::PostMessage(dialog_.PanelWindow(), PanelCommands::kSentinel, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return panel_.sentinels > before; }));
  }
  // Waits until a timer started now with `ms` has fired and what the timers
  // due before it posted has been handled: a timer of the dialog started
  // earlier with a shorter period has had its turn.
  void AfterTimerOf(std::uint32_t ms) {
    platform::testing::RecordingWindow clock;
    clock.SetTimer(1, ms);
    ASSERT_TRUE(PumpUntil([&] { return clock.Count(platform::WM_TIMER) > 0; }));
    Drain();
  }

  CUpdateMainDlg dialog_{OptionFlags{}};
  PanelCommands panel_;
};

TEST_F(MainDialogTray, AHoverShowsTheStatusAtMostOnceIn4Seconds) {
  const std::wstring checking = Text(Update1001);
  ASSERT_FALSE(checking.empty());
  TrayEvent(platform::WM_MOUSEMOVE);
  EXPECT_EQ(Balloon(), checking);

  // A right-button press hides it; another hover at once shows nothing.
  TrayEvent(platform::WM_RBUTTONDOWN);
  EXPECT_EQ(Balloon(), L"");
  TrayEvent(platform::WM_MOUSEMOVE);
  EXPECT_EQ(Balloon(), L"");

  // Four seconds after the first hover the next one shows it again.
  EXPECT_TRUE(platform::testing::PumpUntil([&] {
    TrayEvent(platform::WM_MOUSEMOVE);
    return Balloon() == checking;
  }, 20000));
}

// The worker fills the process-wide manifest in place while the tray is
// hovered; the tray reads only the copy handed to the dialog's thread once
// the manifest is final.
TEST_F(MainDialogTray, AHoverTellsOfTheUpdateOnlyOnceTheWorkerHandedItsManifestOver) {
  const std::wstring checking = Text(Update1001);
  const std::wstring updating = Formatted(Update1003);
  ASSERT_NE(checking, updating);
  // Arms the hover again each time, as a start from the tray does.
  auto hover = [&] {
    dialog_.Send(UM_UPDATE_COMMAND, CMD_SHOW_FROM_TRAY, 0);
    return Balloon();
  };
  constexpr char kAnswer[] =
      "<UpdateInfo><NeedUpdate>1</NeedUpdate><VersionCode>3.1.0.0</VersionCode><ChangeLog>changes</ChangeLog>"
      "<DownloadUrl>http://127.0.0.1/update.zip</DownloadUrl></UpdateInfo>";
  constexpr int kHoversWhileFilling = 50;

  UpdateManifest& filled = GetUpdateManifest();
  std::atomic<int> hovers{0};
  std::atomic<bool> handedOver{false};
  std::thread worker([&] {
    EXPECT_TRUE(ParseManifest(kAnswer, &filled));
    // Again and again while the tray is hovered that many more times.
    for (const int before = hovers.load(); hovers.load() < before + kHoversWhileFilling;)
      EXPECT_TRUE(ParseManifest(kAnswer, &filled));
    dialog_.ManifestReady(filled);
    filled = UpdateManifest{};  // the dialog's copy is its own
    handedOver = true;
  });
  bool onlyChecking = true;
  while (!handedOver) {
    onlyChecking = hover() == checking && onlyChecking;
    ++hovers;
  }
  worker.join();
  EXPECT_TRUE(onlyChecking);  // nothing of the manifest before the hand-over
  EXPECT_TRUE(platform::testing::PumpUntil([&] { return hover() == updating; }));
}

TEST_F(MainDialogTray, TheStatusBalloonGoesAfterFiveSeconds) {
  dialog_.ShowStatusBalloonNow("status");
  EXPECT_EQ(Balloon(), L"status");
  EXPECT_TRUE(platform::testing::PumpUntil([&] { return Balloon().empty(); }, 20000));
}

// Messages as the tray icon and its menu deliver them to the dialog.
struct Message {
  std::uint32_t msg;
  std::uintptr_t wParam;
  std::intptr_t lParam;
};
Message Tray(std::intptr_t event) { return {UM_TRAY_NOTIFY, IDR_TRAYICON, event}; }
Message Menu(std::uint32_t command) { return {platform::WM_COMMAND, platform::MakeCommandParam(command, 0), 0}; }

TEST_F(MainDialogTray, ADoubleClickOrTheMenuOpensThePanelInUseUntilTheUpdateHasFinished) {
  ShowPanel();
  // Longer than the double-click's delay, so a show it started has come.
  constexpr std::uint32_t kPastTheShowDelayMs = 400;
  // The dialog's flags are only ever set, so the rows go from none to both.
  struct Case {
    const char* what;
    bool panelActive, updateFinished;
    std::vector<Message> messages;
    bool opens;
  } cases[] = {
      {"double-click, panel not in use", false, false, {Tray(platform::WM_LBUTTONDBLCLK)}, false},
      {"menu, panel not in use", false, false, {Menu(ID_TRAY_SHOW_MAIN)}, false},
      {"double-click", true, false, {Tray(platform::WM_LBUTTONDBLCLK)}, true},
      {"balloon click", true, false, {Tray(platform::NIN_BALLOONUSERCLICK)}, true},
      {"menu", true, false, {Menu(ID_TRAY_SHOW_MAIN)}, true},
      {"double-click, then a right press",
       true,
       false,
       {Tray(platform::WM_LBUTTONDBLCLK), Tray(platform::WM_RBUTTONDOWN)},
       false},
      {"double-click after the update", true, true, {Tray(platform::WM_LBUTTONDBLCLK)}, false},
      {"menu after the update", true, true, {Menu(ID_TRAY_SHOW_MAIN)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.panelActive) dialog_.SetPanelActive();
    if (c.updateFinished) dialog_.MarkUpdateFinished();
    const std::size_t before = panel_.Count(CMD_SHOW_PANEL);
    for (const Message& m : c.messages) dialog_.Send(m.msg, m.wParam, m.lParam);
    if (c.opens) {
      EXPECT_TRUE(PumpUntil([&] { return panel_.Count(CMD_SHOW_PANEL) > before; }));
    } else {
      AfterTimerOf(kPastTheShowDelayMs);
      EXPECT_EQ(panel_.Count(CMD_SHOW_PANEL), before);
    }
  }
}

TEST_F(MainDialogTray, NoStatusBalloonWhileThePanelInUseShowsItsOwnTexts) {
  const std::wstring updating = Formatted(Update1003);
  ASSERT_FALSE(updating.empty());
  ShowPanel();
  // Shown but not yet in use by the flow: the status still goes to the tray.
  dialog_.Send(UM_UPDATE_COMMAND, CMD_UPDATING_NOTICE, 0);
  EXPECT_EQ(Balloon(), updating);
  dialog_.Send(UM_UPDATE_COMMAND, CMD_HIDE_BALLOON, 0);
  ASSERT_EQ(Balloon(), L"");

  dialog_.SetPanelActive();
  dialog_.Send(UM_UPDATE_COMMAND, CMD_UPDATING_NOTICE, 0);
  EXPECT_EQ(Balloon(), L"");
  TrayEvent(platform::WM_MOUSEMOVE);
  EXPECT_EQ(Balloon(), L"");

  // Minimised to the tray, the panel shows nothing: the balloon tells the status.
  platform::SendMessage(dialog_.PanelWindow(), platform::WM_COMMAND,
                        platform::MakeCommandParam(IDC_MINIMIZE_TO_TRAY, platform::BN_CLICKED), 0);
  EXPECT_TRUE(PumpUntil([&] { return Balloon() == Text(Update1001); }));
}

TEST_F(MainDialogTray, ProgressMessagesReachThePanelAsPercentages) {
  constexpr std::int64_t kGB = 1024LL * 1024 * 1024;
  P2PProgressRecord half, whole, empty;
  half.received = 5 * kGB;
  half.total = whole.received = whole.total = 10 * kGB;
  ProgressReport one, some, all;
  one.percent = 1;
  some.percent = 37;
  all.percent = 100;
  auto at = [](const auto& record) { return reinterpret_cast<std::uintptr_t>(&record); };
  struct Case {
    const char* what;
    std::uint32_t msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::vector<std::intptr_t> posted;
  } cases[] = {
      {"p2p 5 GB of 10 GB", UM_P2P_PROGRESS, at(half), kP2PProgressTag, {50}},
      {"p2p complete", UM_P2P_PROGRESS, at(whole), kP2PProgressTag, {99}},
      {"p2p without its tag", UM_P2P_PROGRESS, at(half), kP2PProgressTag - 1, {}},
      {"p2p without a record", UM_P2P_PROGRESS, 0, kP2PProgressTag, {}},
      {"p2p of nothing", UM_P2P_PROGRESS, at(empty), kP2PProgressTag, {}},
      {"segments 37 %", UM_SEGMENT_PROGRESS, at(some), 0, {37}},
      {"segments 100 %", UM_SEGMENT_PROGRESS, at(all), 0, {99}},
      {"segments 1 %", UM_SEGMENT_PROGRESS, at(one), 0, {}},
      {"segments without a record", UM_SEGMENT_PROGRESS, 0, 0, {}},
      {"copy 1 of 3", UM_SIMPLE_PROGRESS, 3, 1, {33}},
      {"copy 7 of 7", UM_SIMPLE_PROGRESS, 7, 7, {100}},  // the panel shows 99
      {"copy of nothing", UM_SIMPLE_PROGRESS, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = panel_.Percents().size();
    // Sent, as the records live only during the call.
    dialog_.Send(c.msg, c.wParam, c.lParam);
    Drain();
    const std::vector<std::intptr_t> percents = panel_.Percents();
    EXPECT_EQ(std::vector<std::intptr_t>(percents.begin() + before, percents.end()), c.posted);
  }
}

// After the update a hover shows "checking", then "up to date", on an icon of
// its own, holding the dialog's thread meanwhile. The dialog runs on a thread
// of its own here, so this one can read the notification area in between.
TEST(MainDialogUpToDate, AHoverAfterTheUpdateShowsCheckingThenUpToDateOnATemporaryIcon) {
  platform::testing::EnsureApplication();
  testing::LoadBuiltInTexts();
  std::atomic<platform::WindowHandle> window{0};
  std::atomic<bool> stop{false}, ended{false};
  std::atomic<bool> handled{false};  // set on the dialog's thread after the hover
  std::thread uiThread([&] {
    CUpdateMainDlg dialog{OptionFlags{}};
    dialog.MarkUpdateFinished();
    window = dialog.handle();
    PumpUntil([&] { return stop.load(); }, 120000);
    dialog.Destroy();
    ended = true;
  });
  // The dialog's thread calls into the notification area on this one, so this
  // one keeps its loop running until that thread is done.
  struct Join {
    std::thread& thread;
    std::atomic<bool>& stop;
    std::atomic<bool>& ended;
    ~Join() {
      stop = true;
      PumpUntil([&] { return ended.load(); }, 120000);
      thread.join();
    }
  } join{uiThread, stop, ended};
  ASSERT_TRUE(PumpUntil([&] { return window != 0; }));

  using Balloon = std::pair<std::wstring, std::wstring>;  // text, title
  std::vector<Balloon> seen;
  auto look = [&] {
    for (const auto& icon : platform::CurrentTrayIcons()) {
      if (icon.window != window || icon.id != IDR_TRAYICON || !icon.balloonShown) continue;
      Balloon b{icon.balloonText, icon.balloonTitle};
      if (seen.empty() || seen.back() != b) seen.push_back(b);
    }
  };
  // The left press the panel's minimise button asks for, then the mark, which
  // runs once its handling returned.
  ASSERT_TRUE(platform::PostMessage(window, UM_UPDATE_COMMAND, CMD_SHOW_FROM_TRAY, 0));
  ASSERT_TRUE(platform::RunOnWindowThread(window, [&] { handled = true; }));
  ASSERT_TRUE(PumpUntil([&] {
    look();
    return handled.load();
  }, 60000));

  const std::wstring title = Formatted(Update1005);
  EXPECT_EQ(seen, (std::vector<Balloon>{{Text(Update1001), title}, {Text(Update1002), title}}));
  for (const auto& icon : platform::CurrentTrayIcons())
    EXPECT_NE(icon.window, window) << "the temporary icon stayed";
}

}  // namespace
}  // namespace update

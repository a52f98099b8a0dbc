/*
 * Checks CUpdatePanel from the outside, using three fakes: a recording owner window, a change-log
 * view that records where it was sent, and a temporary folder holding the profile's update folder,
 * with built-in language texts loaded. Each test builds a panel from Environment(), either
 * modeless like the main dialog's or modal like the change-log question's. It drives the panel
 * with synchronous UM_UPDATE_COMMAND sends, clicks and timer messages. It then checks the controls
 * shown, their texts and rectangles, choice(), shownState(), the log lines, and the commands the
 * panel posted to its owner, which OwnerCommands() drains. The last tests cover WriteTextFile and
 * the static VersionLine and ChangeLogPage on their own.
 */
#include "update/ui/update_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/codepage.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/window_test_support.h"
#include "update/base/language_pack.h"
#include "update/base/testing/built_in_texts.h"
#include "update/base/update_commands.h"
#include "update/base/testing/log_capture.h"
#include "update/check/update_manifest.h"
#include "update/profile/option_flags.h"
#include "update/profile/product_profile.h"
#include "update/ui/panel_template.h"
#include "update/ui/write_text_file.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using platform::testing::PumpUntil;
using platform::testing::RecordingWindow;
using testing::LogCapture;
using testing::ReadFile;
using testing::WriteFileText;

// A message id used only by OwnerCommands() to mark the end of what is queued for the owner
// window.
constexpr std::uint32_t kSentinel = platform::WM_USER + 999;

// Every control whose visibility changes from screen to screen. Shown() reports the visible
// subset, so a screen's expected set names exactly the controls it shows, and all the others in
// this set must be hidden.
const std::set<int> kSwitchedControls = {
    IDC_UPDATE_NOW, IDC_MANUAL_DOWNLOAD, IDC_PROGRESS,         IDC_CHANGE_LOG,
    IDC_PERCENT,    IDC_MESSAGE,         IDC_MINIMIZE_TO_TRAY, IDC_CLOSE_AND_CONTINUE,
    IDC_LATER,      IDC_ERROR_MESSAGE};

// Text gives a language slot's raw text and Formatted gives it with its placeholders filled by
// LanguagePack. Both are converted from the ANSI code page to wide, so they compare directly with
// ItemText().
std::wstring Text(LanguageSlot slot) { return codepage::AcpToWide(LanguagePack::Instance().Get(slot)); }
std::wstring Formatted(LanguageSlot slot) {
  return codepage::AcpToWide(LanguagePack::Instance().Formatted(slot));
}

// A page view that remembers where it was sent.
struct RecordingView : ChangeLogView {
  // Navigate always succeeds and appends the path to the fixture's vector, so a test can see
  // whether the page was opened and with what path.
  explicit RecordingView(std::vector<std::string>* log) : navigations(log) {}
  void Show(bool visible) override { *shown = visible; }
  bool Navigate(const std::string& path) override {
    navigations->push_back(path);
    return true;
  }
  std::vector<std::string>* navigations;
  // Left unset by the constructor. The Environment() factory points it at viewShown_ before it
  // hands the view to the panel, and Show() writes through it.
  bool* shown;
};

class UpdatePanelTest : public ::testing::Test {
 protected:
  // Runs once for the suite: windows need the application set up, and the built-in texts must be
  // loaded before any panel or Text()/Formatted() call looks up a slot.
  static void SetUpTestSuite() {
    platform::testing::EnsureApplication();
    testing::LoadBuiltInTexts();
  }

  // The Update folder is created so that writing the change-log page succeeds. The size of 5767168
  // bytes is shown as 5.50 MB (5767168 / 1048576 = 5.5), and the date's time part is dropped from
  // the version line.
  void SetUp() override {
    fs::create_directories(folder_ / "Update");
    profile_.fontName = "Arial";
    profile_.homePageUrl = "http://zu.lumitrack.com/";
    // Ends in '/' because the page path is this folder with "UpdateLog.html" appended directly.
    profile_.updateFolder = platform::testing::GenericText(folder_ / "Update") + "/";
    manifest_.versionCode = "3.1.0.0";
    manifest_.size = "5767168";
    manifest_.updateDate = "2024-03-05 10:20:30";
    manifest_.changeLog = "<ul><li>新功能</li></ul>";
  }

  // Wires each callback to fixture state. optionBits reads options_ at each call, so a test sets
  // options_ before it builds the panel. Each factory call makes a new RecordingView tied to
  // navigations_ and viewShown_. Show times and statistics points are counted and recorded so
  // tests can assert on them.
  PanelEnvironment Environment() {
    PanelEnvironment env;
    env.owner = owner_.handle();
    env.profile = &profile_;
    env.manifest = &manifest_;
    env.optionBits = [this] { return options_; };
    env.appDir = folder_.string() + "/";
    env.createChangeLogView = [this](platform::Dialog&, int) -> std::unique_ptr<ChangeLogView> {
      auto view = std::make_unique<RecordingView>(&navigations_);
      view->shown = &viewShown_;
      return view;
    };
    env.recordShowTime = [this] { ++showTimes_; };
    env.statisticsPoint = [this](int point) { points_.push_back(point); };
    return env;
  }

  // Modeless like the main dialog's panel, with needsPlacing true. Create() alone leaves it hidden
  // until a show command arrives.
  std::unique_ptr<CUpdatePanel> Modeless() {
    auto panel = std::make_unique<CUpdatePanel>(Environment(), true);
    panel->Create();
    return panel;
  }

  // Send rather than Post: the panel handles the command before this returns, so the test's checks
  // can follow at once.
  static void Command(CUpdatePanel& panel, std::uintptr_t code, std::intptr_t arg = 0) {
    panel.Send(UM_UPDATE_COMMAND, code, arg);
  }

  // What the owner was posted up to now: a sentinel posted after everything
  // else proves that nothing more is on its way.
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> OwnerCommands() {
    owner_.Post(kSentinel, 0, 0);
    // PumpUntil runs the message loop until the owner has recorded the sentinel; the expectation
    // fails if that never happens.
    EXPECT_TRUE(PumpUntil([&] { return owner_.Count(kSentinel) > 0; }));
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> out;
    // Only update commands are kept, and the record is cleared so that the next call reports only
    // posts made after this one.
    for (const auto& r : owner_.got)
      if (r.msg == UM_UPDATE_COMMAND) out.emplace_back(r.wParam, r.lParam);
    owner_.got.clear();
    return out;
  }
  // Counts the exit requests among the drained commands. It drains the owner too, so any other
  // commands are thrown away.
  std::size_t ExitRequests() {
    auto commands = OwnerCommands();
    return std::count_if(commands.begin(), commands.end(),
                         [](auto& c) { return c.first == CMD_EXIT_REQUEST; });
  }

  // Asks the panel about each switched control; controls outside kSwitchedControls are never
  // reported.
  static std::set<int> Shown(const CUpdatePanel& panel) {
    std::set<int> shown;
    for (int id : kSwitchedControls)
      if (panel.IsItemShown(id)) shown.insert(id);
    return shown;
  }

  const platform::testing::TempFolder scratch_{"update-panel"};
  const fs::path& folder_ = scratch_.path();
  ProductProfile profile_;
  UpdateManifest manifest_;
  std::uint32_t options_ = 0;
  RecordingWindow owner_;
  std::vector<std::string> navigations_;
  bool viewShown_ = true;
  int showTimes_ = 0;
  std::vector<int> points_;
};

TEST_F(UpdatePanelTest, StartsHiddenOnTheChangeLogScreenWithItsTexts) {
  auto panel = Modeless();
  EXPECT_EQ(panel->screen(), kScreenChangeLog);
  EXPECT_EQ(panel->choice(), PanelAnswer::None);
  EXPECT_EQ(panel->shownState(), PanelVisibility::NeverShown);
  EXPECT_FALSE(panel->IsWindowShown());
  // A width of zero shows that the modeless panel is kept shrunk until its first show, unlike the
  // modal panel, which is full width after Create().
  EXPECT_EQ(panel->WindowRect().width, 0);

  EXPECT_EQ(Shown(*panel), (std::set<int>{IDC_UPDATE_NOW, IDC_CHANGE_LOG, IDC_LATER}));
  EXPECT_EQ(panel->ItemText(IDC_HEADING), L"Zu助手 版本更新");
  EXPECT_EQ(panel->ItemText(IDC_SECTION_LABEL), L"更新日志：");
  EXPECT_EQ(panel->ItemText(IDC_LATER), L"稍后再说");
  EXPECT_EQ(panel->ItemText(IDC_UPDATE_NOW), L"立即升级");
  EXPECT_EQ(panel->ItemText(IDC_VERSION_LINE),
            L"版本：3.1.0.0     大小： 5.50 MB     更新日期：2024/03/05");
  // The change-log placeholder's rectangle, where the view created by createChangeLogView is
  // placed.
  EXPECT_EQ(panel->ItemRect(IDC_CHANGE_LOG), (platform::ControlRect{32, 115, 370, 95}));
  EXPECT_EQ(panel->ItemRect(IDC_UPDATE_NOW), (platform::ControlRect{331, 230, 74, 26}));

  // The first show brings it to the corner of the work area at full size.
  Command(*panel, CMD_SHOW_PANEL);
  // Expected placement at the bottom-right corner of the work area. For example, with a work area
  // of 0,0,1920,1040 the panel's left edge is 1920 - kPanelWidth and its top edge is 1040 -
  // kPanelHeight.
  const platform::ControlRect area = platform::Dialog::WorkArea();
  EXPECT_EQ(panel->WindowRect(), (platform::ControlRect{area.x + area.width - kPanelWidth,
                                                        area.y + area.height - kPanelHeight,
                                                        kPanelWidth, kPanelHeight}));
  EXPECT_TRUE(panel->IsWindowShown());
  EXPECT_EQ(panel->shownState(), PanelVisibility::Shown);
  EXPECT_EQ(panel->screen(), kScreenChangeLog);
  // Showing posts exactly one command to the owner, CMD_HIDE_BALLOON, and nothing else.
  EXPECT_EQ(OwnerCommands(), (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{
                                 {CMD_HIDE_BALLOON, 0}}));
}

TEST_F(UpdatePanelTest, EachScreenShowsItsControlsTextsAndLogLine) {
  struct Case {
    std::uintptr_t code;
    std::intptr_t arg;
    int screen;
    std::set<int> shown;
    std::wstring label;
    std::wstring message;  // of 1024 (or 1029 on the error screen)
    const char* logLine;
  };
  const std::set<int> progress = {IDC_PROGRESS, IDC_PERCENT, IDC_MESSAGE, IDC_MINIMIZE_TO_TRAY};
  // Progress arg 1 uses the same texts as the fake progress, while arg 2 uses
  // Update1023/Update1024. The error arg picks the message: 1 gives Update1006 and 2 gives
  // Update1007.
  const Case cases[] = {
      {CMD_SHOW_FAKE_PROGRESS, 0, kScreenFakeProgress, progress, Text(Update1010),
       Formatted(Update1003), "显示伪进度条隐藏其他窗口"},
      {CMD_SHOW_PROGRESS, 1, kScreenProgress, progress, Text(Update1010), Formatted(Update1003),
       "显示进度条隐藏其他窗口"},
      {CMD_SHOW_PROGRESS, 2, kScreenProgress, progress, Text(Update1023), Formatted(Update1024),
       "显示进度条隐藏其他窗口"},
      {CMD_SHOW_CONFIRM, 0, kScreenQuestion, {IDC_CLOSE_AND_CONTINUE, IDC_LATER, IDC_MESSAGE},
       Text(Update1011), Formatted(Update1012), "显示用户确认界面隐藏其他窗口"},
      {CMD_SHOW_ERROR, 1, kScreenError, {IDC_ERROR_MESSAGE, IDC_LATER, IDC_MANUAL_DOWNLOAD},
       Text(Update1013), Text(Update1006), "显示错误界面隐藏其他窗口"},
      {CMD_SHOW_ERROR, 2, kScreenError, {IDC_ERROR_MESSAGE, IDC_LATER, IDC_MANUAL_DOWNLOAD},
       Text(Update1013), Text(Update1007), "显示错误界面隐藏其他窗口"},
  };
  // Pins one Formatted result to a literal, so the cases, which compare against Formatted, are not
  // only checking the function against itself.
  EXPECT_EQ(Formatted(Update1012),
            L"Zu助手 正在运行，需要【关闭】Zu助手 后才能继续更新，是否立即关闭？");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "command " << c.code << " arg " << c.arg);
    // A fresh log capture and a fresh panel for each case, so back() is this case's last log line
    // and no state leaks from one case to the next.
    LogCapture log;
    auto panel = Modeless();
    // A choice made on an earlier screen does not carry over.
    Command(*panel, CMD_SHOW_CONFIRM);
    panel->ClickItem(IDC_CLOSE_AND_CONTINUE);
    ASSERT_EQ(panel->choice(), PanelAnswer::CloseAndContinue);

    Command(*panel, c.code, c.arg);
    EXPECT_EQ(panel->choice(), PanelAnswer::None);
    EXPECT_EQ(panel->screen(), c.screen);
    EXPECT_TRUE(panel->IsWindowShown());
    EXPECT_EQ(Shown(*panel), c.shown);
    EXPECT_FALSE(viewShown_) << "the change-log view took its placeholder's place and must go with it";
    EXPECT_EQ(panel->ItemText(IDC_SECTION_LABEL), c.label);
    EXPECT_EQ(panel->ItemText(c.screen == kScreenError ? IDC_ERROR_MESSAGE : IDC_MESSAGE), c.message);
    // Both progress screens start their bar at 0.
    if (c.screen == kScreenFakeProgress || c.screen == kScreenProgress) {
      EXPECT_EQ(panel->ProgressPos(IDC_PROGRESS), 0);
    }
    // Switching screens logs its line last.
    EXPECT_EQ(log.Messages().back(), c.logLine);
  }
}

TEST_F(UpdatePanelTest, ErrorScreenHasNoManualDownloadWithoutAHomePage) {
  profile_.homePageUrl.clear();
  auto panel = Modeless();
  Command(*panel, CMD_SHOW_ERROR, 1);
  // The manual-download link is shown only when the profile has a home page URL; with the URL
  // cleared, only the message and the later link remain.
  EXPECT_EQ(Shown(*panel), (std::set<int>{IDC_ERROR_MESSAGE, IDC_LATER}));
}

TEST_F(UpdatePanelTest, CommandsTheMainDialogHandlesChangeNothingHere) {
  auto panel = Modeless();
  Command(*panel, CMD_SHOW_PROGRESS, 2);
  panel->ClickItem(IDC_CLOSE_AND_CONTINUE);  // hidden here: no choice
  const std::set<int> before = Shown(*panel);
  // Codes the main dialog handles, plus an unknown one (4711), are each sent with arg 1. None may
  // switch the screen, change which controls are shown, or set a choice.
  for (std::uintptr_t code : {std::uintptr_t{CMD_SHOW_FROM_TRAY}, std::uintptr_t{CMD_HIDE_BALLOON},
                              std::uintptr_t{CMD_EXIT_REQUEST}, std::uintptr_t{4711}})
    Command(*panel, code, 1);
  EXPECT_EQ(panel->screen(), kScreenProgress);
  EXPECT_EQ(Shown(*panel), before);
  EXPECT_EQ(panel->choice(), PanelAnswer::None);
}

TEST_F(UpdatePanelTest, SilentRunsNeverShowThePanel) {
  // With the silent option the panel starts as Hidden rather than NeverShown, and every show
  // command is ignored. Not even CMD_HIDE_BALLOON reaches the owner.
  options_ = kOptSilent;
  auto panel = Modeless();
  EXPECT_EQ(panel->shownState(), PanelVisibility::Hidden);
  for (std::uintptr_t code : {CMD_SHOW_PANEL, CMD_SHOW_PROGRESS, CMD_SHOW_ERROR, CMD_SHOW_CONFIRM,
                              CMD_SHOW_FAKE_PROGRESS})
    Command(*panel, code, 2);
  EXPECT_FALSE(panel->IsWindowShown());
  EXPECT_EQ(panel->shownState(), PanelVisibility::Hidden);
  EXPECT_TRUE(OwnerCommands().empty());
}

TEST_F(UpdatePanelTest, ProgressIsShownInPercentAndNeverAbove99) {
  auto panel = Modeless();
  Command(*panel, CMD_SHOW_PROGRESS, 2);
  // Reported values are capped at 99 on both the bar and the percent text: 100 and 250 both show
  // 99, while 37 and 99 show as sent.
  for (auto [sent, shown] : {std::pair{37, 37}, {99, 99}, {100, 99}, {250, 99}}) {
    Command(*panel, CMD_PROGRESS, sent);
    EXPECT_EQ(panel->ProgressPos(IDC_PROGRESS), shown) << sent;
    EXPECT_EQ(panel->ItemText(IDC_PERCENT), std::to_wstring(shown) + L"%") << sent;
  }
}

TEST_F(UpdatePanelTest, FakeProgressRisesBy20To80ThenBy1To99AndStays) {
  auto panel = Modeless();
  Command(*panel, CMD_SHOW_FAKE_PROGRESS);
  // Timer id 2 drives the fake progress; each call is one tick handled synchronously.
  auto tick = [&] { panel->Send(platform::WM_TIMER, 2, 0); };
  for (int expected : {20, 40, 60, 80}) {
    tick();
    EXPECT_EQ(panel->ProgressPos(IDC_PROGRESS), expected);
  }
  EXPECT_EQ(panel->ItemText(IDC_PERCENT), L"80%");
  // Ticks 5 to 23 are 19 ticks of 1 each after 80, so the bar reaches 80 + 19 = 99.
  for (int i = 5; i <= 23; ++i) tick();
  EXPECT_EQ(panel->ProgressPos(IDC_PROGRESS), 99);
  EXPECT_EQ(panel->ItemText(IDC_PERCENT), L"99%");
  // Ten more ticks leave the value at 99: the fake progress never reaches 100.
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_EQ(panel->fakeProgress(), 99);
}

TEST_F(UpdatePanelTest, HalfMarkerClosesThePanelAtTheFirstReportAbove50Percent) {
  fs::create_directories(folder_ / "updateTest");
  // An empty marker file under the app folder's updateTest directory.
  WriteFileText((folder_ / "updateTest" / "half.txt").string(), "");
  struct Case {
    bool testMode;
    bool marker;
    bool closes;
  };
  // Only test mode together with the marker closes the panel. The third case removes the marker
  // and nothing restores it, so the cases with the marker must run first.
  for (Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "test " << c.testMode << " marker " << c.marker);
    if (!c.marker) fs::remove(folder_ / "updateTest" / "half.txt");
    LogCapture log;
    PanelEnvironment env = Environment();
    env.testMode = c.testMode;
    CUpdatePanel panel(env, true);
    panel.Create();
    Command(panel, CMD_SHOW_PROGRESS, 2);
    // Drains what showing the panel posted, so the later drains see only what the progress reports
    // caused.
    OwnerCommands();
    // Exactly 50 percent is not above half, so nothing closes yet.
    Command(panel, CMD_PROGRESS, 50);
    EXPECT_EQ(ExitRequests(), 0u);
    Command(panel, CMD_PROGRESS, 51);
    const auto commands = OwnerCommands();
    const auto messages = log.Messages();
    const bool logged = std::count(messages.begin(), messages.end(), "在下载过程中遇到half.txt退出") == 1;
    EXPECT_EQ(logged, c.closes);
    EXPECT_EQ(panel.IsWindowShown(), !c.closes);
    // Closing on the marker posts a single exit request carrying the progress screen as its
    // argument.
    EXPECT_EQ(commands, c.closes ? (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{
                                       {CMD_EXIT_REQUEST, kScreenProgress}})
                                 : (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{}));
    // The bar still shows 51 even when the report closed the panel.
    EXPECT_EQ(panel.ProgressPos(IDC_PROGRESS), 51);
  }
}

TEST_F(UpdatePanelTest, ClosingPostsTheScreenToTheOwnerUnlessBusy) {
  // The close button, the later link and the tray's exit are all the close operation.
  struct Case {
    std::uintptr_t screenCommand;
    std::intptr_t arg;
    int screen;
    std::function<void(CUpdatePanel&)> close;
  };
  const Case cases[] = {
      {CMD_SHOW_PROGRESS, 2, kScreenProgress, [](CUpdatePanel& p) { p.ClickItem(IDC_CLOSE); }},
      {CMD_SHOW_CONFIRM, 0, kScreenQuestion, [](CUpdatePanel& p) { p.ClickItem(IDC_LATER); }},
      {CMD_SHOW_ERROR, 1, kScreenError, [](CUpdatePanel& p) { Command(p, CMD_CLOSE_PANEL); }},
      {CMD_SHOW_FAKE_PROGRESS, 0, kScreenFakeProgress,
       [](CUpdatePanel& p) { p.Send(platform::WM_COMMAND, IDM_EXIT, 0); }},
      {CMD_SHOW_PROGRESS, 1, kScreenProgress, [](CUpdatePanel& p) { p.CloseBySystem(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    auto panel = Modeless();
    Command(*panel, c.screenCommand, c.arg);

    // While busy, each close action only records Later: the panel stays visible and the owner gets
    // no exit request.
    panel->SetBusy(true);
    c.close(*panel);
    EXPECT_EQ(panel->choice(), PanelAnswer::Later);
    EXPECT_TRUE(panel->IsWindowShown());
    EXPECT_EQ(ExitRequests(), 0u);

    // With busy cleared, the same action hides the panel and posts one CMD_EXIT_REQUEST whose
    // argument is the screen it was on.
    panel->SetBusy(false);
    c.close(*panel);
    EXPECT_FALSE(panel->IsWindowShown());
    auto commands = OwnerCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], std::make_pair(std::uintptr_t{CMD_EXIT_REQUEST}, std::intptr_t{c.screen}));
  }
}

TEST_F(UpdatePanelTest, ButtonsSetTheChoiceTheFlowPolls) {
  auto panel = Modeless();
  Command(*panel, CMD_SHOW_CONFIRM);
  // Close-and-continue sets its choice but leaves the panel shown; the flow decides what happens
  // next.
  panel->ClickItem(IDC_CLOSE_AND_CONTINUE);
  EXPECT_EQ(panel->choice(), PanelAnswer::CloseAndContinue);
  EXPECT_TRUE(panel->IsWindowShown());

  // Minimising to the tray asks the owner to take over.
  Command(*panel, CMD_SHOW_PROGRESS, 2);
  // Drains the show's own posts so the later check sees only the tray command.
  OwnerCommands();
  panel->ClickItem(IDC_MINIMIZE_TO_TRAY);
  // Waits in the message loop for the state to become Hidden rather than checking right after the
  // click.
  ASSERT_TRUE(PumpUntil([&] { return panel->shownState() == PanelVisibility::Hidden; }));
  EXPECT_EQ(OwnerCommands(), (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{
                                 {CMD_SHOW_FROM_TRAY, 0}}));
  // The tray's show command brings it back.
  panel->Send(platform::WM_COMMAND, IDM_SHOW_PANEL, 0);
  EXPECT_EQ(panel->shownState(), PanelVisibility::Shown);
  EXPECT_EQ(panel->screen(), kScreenProgress);
}

TEST_F(UpdatePanelTest, ModalChangeLogPanelAnswersUpdateNowOrLater) {
  struct Case {
    int button;
    int result;
    PanelAnswer choice;
  };
  for (Case c : {Case{IDC_UPDATE_NOW, platform::IDOK, PanelAnswer::UpdateNow},
                 Case{IDC_LATER, platform::IDCANCEL, PanelAnswer::Later},
                 Case{IDC_CLOSE, platform::IDCANCEL, PanelAnswer::Later}}) {
    SCOPED_TRACE(c.button);
    // needsPlacing false, as for the change-log question.
    CUpdatePanel panel(Environment(), false);
    panel.Create();
    EXPECT_EQ(panel.WindowRect().width, kPanelWidth);  // not shrunk: it shows at once
    // The user's click comes once the modal loop runs.
    panel.Post(platform::WM_COMMAND, platform::MakeCommandParam(c.button, platform::BN_CLICKED), 0);
    // Update now ends the loop with IDOK; later and close both end it with IDCANCEL and set the
    // choice to Later.
    EXPECT_EQ(panel.DoModal(), c.result);
    EXPECT_EQ(panel.choice(), c.choice);
    EXPECT_FALSE(panel.IsWindowShown());
    // Only a cancelled modal panel posts an exit request, and it posts exactly one.
    EXPECT_EQ(ExitRequests(), c.result == platform::IDCANCEL ? 1u : 0u);
  }
  // Without the update-to-V5 option, answering records neither statistics points nor a show time.
  EXPECT_TRUE(points_.empty());
  EXPECT_EQ(showTimes_, 0);
}

TEST_F(UpdatePanelTest, UpdateToV5AnswersRecordShowTimeAndStatisticsPoints) {
  options_ = kOptUpdateToV5;
  // The V5 path needs an edition: its suite-running mutex name is what the check after the modal
  // panel looks for.
  profile_.edition = &Editions().front();
  const std::string mutexName = profile_.edition->suiteRunningMutexName;
  {
    CUpdatePanel panel(Environment(), false);
    panel.Create();
    panel.Post(platform::WM_COMMAND, platform::MakeCommandParam(IDC_UPDATE_NOW, platform::BN_CLICKED), 0);
    EXPECT_EQ(panel.DoModal(), platform::IDOK);
  }
  // A modal update-now records 440007 then 440008 but no show time.
  EXPECT_EQ(points_, (std::vector<int>{440007, 440008}));
  EXPECT_EQ(showTimes_, 0);
  // Held for the rest of the run, as a running suite would hold it.
  EXPECT_TRUE(platform::NamedMutex::Exists(mutexName));

  points_.clear();
  auto panel = Modeless();
  Command(*panel, CMD_SHOW_CONFIRM);
  panel->ClickItem(IDC_LATER);
  // On the modeless panel, answering later records 440007 then 440009.
  EXPECT_EQ(points_, (std::vector<int>{440007, 440009}));
  Command(*panel, CMD_SHOW_ERROR, 2);
  panel->ClickItem(IDC_CLOSE);
  // Closing the error screen records 440007 then 440010. Each of the two modeless answers records
  // one show time, which gives the count of 2.
  EXPECT_EQ(points_, (std::vector<int>{440007, 440009, 440007, 440010}));
  EXPECT_EQ(showTimes_, 2);
}

// The size is the manifest's byte count divided by 1048576 with two decimals. Only the leading
// digits count: "123456789xyz" gives 123456789 / 1048576 ≈ 117.74, and an empty size gives 0.00.
// The date is the part before the first space with '-' turned into '/'. A date with no space at
// all shows nothing, as "2024-03-05" does.
TEST_F(UpdatePanelTest, VersionLineShowsSizeInMegabytesAndTheDateAlone) {
  struct Case {
    const char* size;
    const char* date;
    const char* expected;
  };
  const Case cases[] = {
      {"5767168", "2024-03-05 10:20:30", "版本：3.1.0.0     大小： 5.50 MB     更新日期：2024/03/05"},
      {"1048576", "2024-03-05", "版本：3.1.0.0     大小： 1.00 MB     更新日期："},
      {"", "2024/3/5 9:00", "版本：3.1.0.0     大小： 0.00 MB     更新日期：2024/3/5"},
      {"123456789xyz", "", "版本：3.1.0.0     大小： 117.74 MB     更新日期："},
  };
  for (const Case& c : cases) {
    manifest_.size = c.size;
    manifest_.updateDate = c.date;
    // The panel works in the ANSI code page, so its result is converted to UTF-8 to compare with
    // the literals.
    EXPECT_EQ(codepage::AcpToUtf8(CUpdatePanel::VersionLine(manifest_)), c.expected) << c.date;
  }
}

TEST_F(UpdatePanelTest, ChangeLogPageIsWrittenThenShown) {
  auto panel = Modeless();
  // Timer id 1 writes the change-log page into the profile's update folder and then sends the view
  // to it.
  panel->Send(platform::WM_TIMER, 1, 0);
  const std::string path = profile_.updateFolder + "UpdateLog.html";
  // Exactly one navigation, to the page just written.
  ASSERT_EQ(navigations_, std::vector<std::string>{path});
  const std::string page = ReadFile(path);
  EXPECT_EQ(page, CUpdatePanel::ChangeLogPage(manifest_.changeLog));
  // The page starts with this head, declares the system code page as its charset, and wraps the
  // change log verbatim in a white body.
  EXPECT_EQ(page.rfind("<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"zh_cn\" lang=\"zh_cn\"><head>", 0), 0u);
  EXPECT_NE(page.find("charset=" + codepage::SystemName()), std::string::npos);
  EXPECT_NE(page.find("<body style=\"background-color:#FFFFFF\"><ul><li>新功能</li></ul></body></html>"),
            std::string::npos);
}

TEST_F(UpdatePanelTest, AnUnwritablePageLeavesTheViewEmptyAndLogsPathAndContent) {
  LogCapture log;
  // A folder that does not exist, so writing the page fails.
  profile_.updateFolder = (folder_ / "missing" / "Update").string() + "/";
  auto panel = Modeless();
  panel->Send(platform::WM_TIMER, 1, 0);
  // A page that could not be written is never opened.
  EXPECT_TRUE(navigations_.empty());
  // The page's own line ends split the content line; it starts right after the path.
  const auto messages = log.Messages();
  const auto path = std::find(messages.begin(), messages.end(),
                              "日志文件写入失败 路径:" + profile_.updateFolder + "UpdateLog.html");
  ASSERT_NE(path, messages.end());
  ASSERT_NE(path + 1, messages.end());
  EXPECT_EQ(path[1].rfind("日志文件写入失败 内容:<html", 0), 0u);
}

TEST_F(UpdatePanelTest, WriteTextFileReplacesWholeOrAppends) {
  LogCapture log;
  const std::string path = (folder_ / "update.xml").string();
  // Appending to a missing file creates it, and a second append adds at its end.
  EXPECT_TRUE(WriteTextFile("<a>\r\n", path, true));  // appending creates it
  EXPECT_TRUE(WriteTextFile("<b/>", path, true));
  EXPECT_EQ(ReadFile(path), "<a>\r\n<b/>");
  // Without append the file is replaced whole, so earlier content is gone.
  EXPECT_TRUE(WriteTextFile("<c/>", path, false));
  EXPECT_EQ(ReadFile(path), "<c/>");
  // One success line is logged for each of the three writes that succeeded.
  EXPECT_EQ(log.Messages(), std::vector<std::string>(3, "写入html文件成功"));
  // In a missing folder both modes fail, and neither adds a log line.
  EXPECT_FALSE(WriteTextFile("x", (folder_ / "missing" / "x.html").string(), false));
  EXPECT_FALSE(WriteTextFile("x", (folder_ / "missing" / "x.html").string(), true));
  EXPECT_EQ(log.Messages().size(), 3u);
}

TEST_F(UpdatePanelTest, WithoutAChangeLogViewNoPageIsWritten) {
  PanelEnvironment env = Environment();
  // With no factory there is no view, and the change-log timer writes no page.
  env.createChangeLogView = nullptr;
  CUpdatePanel panel(env, true);
  panel.Create();
  panel.Send(platform::WM_TIMER, 1, 0);
  EXPECT_FALSE(fs::exists(profile_.updateFolder + "UpdateLog.html"));
}

TEST_F(UpdatePanelTest, APressOnTheBackgroundDragsThePanel) {
  auto panel = Modeless();
  Command(*panel, CMD_SHOW_PANEL);
  const platform::ControlRect before = panel->WindowRect();
  // A press on the background at client point (200, 80) followed by a drag of (-40, -30) moves the
  // window by the same offset and keeps its size.
  panel->PressBackground(200, 80);
  panel->DragMouse(-40, -30);
  EXPECT_EQ(panel->WindowRect(), (platform::ControlRect{before.x - 40, before.y - 30,
                                                        before.width, before.height}));
}

}  // namespace
}  // namespace update

// The main window, the log sink and the services hand-off, in this process.
#include "webbridge/shell/bridge_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "webbridge/base/log_sink.h"
#include "webbridge/base/testing/suite_fixture.h"
#include "webbridge/shell/bridge_app.h"
#include "webbridge/shell/services.h"

namespace webbridge {

namespace {

// Services that record what the shell asked of them.
std::atomic<int> g_serverStarts{0};
std::atomic<int> g_watchApplies{0};
std::atomic<platform::WindowHandle> g_watcherWindow{0};

// Each call gives fresh lambdas that capture nothing and write straight into the globals, so
// services built in different places all count into the same totals.
BridgeServices RecordingServices() {
  BridgeServices services;
  services.startJsonpServer = [] { ++g_serverStarts; };
  services.setWatcherWindow = [](platform::WindowHandle window) { g_watcherWindow = window; };
  services.applyWatchSetting = [] { ++g_watchApplies; };
  return services;
}

// Only the watch callback reaches the window; server starts and the window hand-off are counted
// only through StartServices.
std::unique_ptr<BridgeWindow> CreateWindow() {
  return BridgeWindow::Create(RecordingServices().applyWatchSetting);
}

// One application object serves the whole test run and is made on first use; argc and argv are
// static because Qt's application object keeps referring to them.
platform::Application& App() {
  static int argc = 1;
  static char name[] = "webbridge_shell_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt's own objects do not survive being torn down at exit.
  static auto* app = new platform::Application(argc, argv);
  return *app;
}

// Ends the application's loop after `ms`, should nothing else end it.
class Deadline : public platform::MessageWindow {
 public:
  explicit Deadline(std::uint32_t ms) { SetTimer(1, ms); }

 protected:
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t w, std::intptr_t l) override {
    // The distinct code 99 lets a test tell the deadline's stop from the window's own Quit(0).
    if (msg == platform::WM_TIMER) platform::Application::Quit(kExpired);
    return MessageWindow::WindowProc(msg, w, l);
  }

 public:
  static constexpr int kExpired = 99;
};

class BridgeWindowTest : public testing::SuiteFixture {
 protected:
  void SetUp() override {
    SuiteFixture::SetUp();
    // The application must exist before any window or view is made.
    App();
    g_serverStarts = 0;
    g_watchApplies = 0;
    g_watcherWindow = 0;
  }
};

TEST_F(BridgeWindowTest, TestModeShowsTheViewAndCleanEmptiesIt) {
  EnterTestMode();
  auto window = CreateWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(platform::FindWindowByClass(kWindowClass), window->handle());

  platform::LogView& view = window->view();
  EXPECT_TRUE(view.visible());
  EXPECT_EQ(view.title(), L"WEBBRIDGE");
  EXPECT_EQ(view.text(), L"Welcome to test view:)");
  EXPECT_EQ(view.caption(), L"Clean");
  auto r = view.textRect();
  EXPECT_EQ(std::vector<int>({r.x, r.y, r.width, r.height}), std::vector<int>({20, 20, 1450, 640}));
  r = view.buttonRect();
  EXPECT_EQ(std::vector<int>({r.x, r.y, r.width, r.height}), std::vector<int>({19, 670, 80, 30}));

  AppendLog(L"第一行");
  AppendLog(L"second");
  EXPECT_EQ(LogText(), L"第一行\r\nsecond\r\n");
  // The log keeps \r\n line ends, while the view shows \n alone.
  EXPECT_EQ(view.text(), L"第一行\nsecond\n");

  // The click reaches the window as WM_COMMAND with lParam 1, which clears both the log and the
  // view.
  view.ClickButton();
  EXPECT_EQ(LogText(), L"");
  EXPECT_EQ(view.text(), L"");
}

TEST_F(BridgeWindowTest, NormalModeKeepsTheWindowHiddenAndTheLogEmpty) {
  auto window = CreateWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->view().visible());
  // Without controls no view is attached to the log, and the lines below show that nothing is
  // kept.
  EXPECT_FALSE(window->view().hasControls());
  AppendLog(L"discarded");
  EXPECT_EQ(LogText(), L"");
}

TEST_F(BridgeWindowTest, CopyDataWithWParamOneAsksTheWatcherToReread) {
  EnterTestMode();
  auto window = CreateWindow();
  ASSERT_NE(window, nullptr);
  const char data[] = "ignored";
  // wParam 0 and 2 are ignored even with data attached; the wParam 1 call below sends no data at
  // all, since only wParam is read.
  for (std::uintptr_t wParam : {0u, 2u}) {
    EXPECT_EQ(platform::SendCopyData(window->handle(), wParam, 0, data, sizeof data), 0);
  }
  EXPECT_EQ(g_watchApplies, 0);
  EXPECT_EQ(LogText(), L"");

  EXPECT_EQ(platform::SendCopyData(window->handle(), 1, 0, nullptr, 0), 0);
  EXPECT_EQ(g_watchApplies, 1);
  EXPECT_EQ(LogText(), L"接收到监听设置变动请求\r\n");
}

TEST_F(BridgeWindowTest, ClosingTheViewEndsTheLoopWithZero) {
  EnterTestMode();
  auto window = CreateWindow();
  ASSERT_NE(window, nullptr);
  Deadline deadline(10000);
  // Close posts WM_CLOSE, and destroying the window quits the loop with 0 well before the
  // ten-second deadline.
  window->view().Close();
  EXPECT_EQ(App().Exec(), 0);
  EXPECT_TRUE(window->destroyed());
  EXPECT_FALSE(window->view().hasControls());
  AppendLog(L"after the window is gone");  // must not reach a destroyed view
  // A destroyed window is no longer found under its class name.
  EXPECT_EQ(platform::FindWindowByClass(kWindowClass), 0u);
}

TEST_F(BridgeWindowTest, AppendsFromManyThreadsAllReachTheView) {
  EnterTestMode();
  auto window = CreateWindow();
  ASSERT_NE(window, nullptr);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) AppendLog(L"t" + std::to_wstring(t) + L"-" + std::to_wstring(i));
    });
  }
  AppendLog(L"main thread");  // shown at once; the workers' texts arrive queued
  for (auto& th : threads) th.join();
  AppendLog(L"last");
  Deadline deadline(200);  // lets queued updates run
  // A return of 99 shows that nothing else ended the loop while the queued updates ran.
  EXPECT_EQ(App().Exec(), Deadline::kExpired);

  std::wstring log = LogText();
  EXPECT_EQ(window->view().text(), [&] {
    std::wstring shown = log;
    // Erasing one character at each \r\n drops the \r, turning the log's form into the view's.
    for (size_t p; (p = shown.find(L"\r\n")) != std::wstring::npos;) shown.erase(p, 1);
    return shown;
  }());
  size_t lines = 0;
  for (size_t p = 0; (p = log.find(L"\r\n", p)) != std::wstring::npos; p += 2) ++lines;
  // Four threads of 200 lines each, plus "main thread" and "last", make 802 lines.
  EXPECT_EQ(lines, size_t{kThreads * kLines + 2});
  EXPECT_TRUE(log.ends_with(L"last\r\n"));
}

TEST_F(BridgeWindowTest, TheLogKeepsItsNewestLines) {
  EnterTestMode();
  auto window = CreateWindow();
  ASSERT_NE(window, nullptr);
  const size_t total = kMaxLogLines + 10;
  // From a worker, as most lines come: the view takes the latest text when
  // its thread gets to it, instead of laying out every one.
  std::thread writer([total] {
    for (size_t i = 0; i < total; ++i) {
      // Some entries hold a line end of their own; each counts as a line.
      AppendLog(i % 1000 == 3 ? L"pair " + std::to_wstring(i) + L"\r\nsecond half"
                              : L"line " + std::to_wstring(i));
    }
  });
  writer.join();
  std::wstring log = LogText();
  size_t lines = 0;
  for (size_t p = 0; (p = log.find(L"\r\n", p)) != std::wstring::npos; p += 2) ++lines;
  // Entries that hold their own line end count as two lines, so trimming goes by lines, not by
  // entries.
  EXPECT_EQ(lines, kMaxLogLines);
  // The sixteen oldest lines are gone: entries 0 to 14, entry 3 holding two.
  EXPECT_TRUE(log.starts_with(L"line 15\r\n")) << log.substr(0, 40);
  EXPECT_TRUE(log.ends_with(L"line " + std::to_wstring(total - 1) + L"\r\n"));
  Deadline deadline(200);  // lets the queued update run
  EXPECT_EQ(App().Exec(), Deadline::kExpired);
  // Each line loses exactly one character, its \r, in the view, so the view's length plus the line
  // count equals the log's length.
  EXPECT_EQ(window->view().text().size() + lines, log.size());  // shown with \n alone
}

TEST_F(BridgeWindowTest, ServicesStartAsTheOptionsSay) {
  struct Case {
    std::string line;
    int serverStarts;
    int watchApplies;
  } cases[] = {
      {"", 1, 0},
      {"-webwatch close -filewatch open", 0, 1},
      {"-filewatch open", 1, 1},
      {"-webwatch x", 0, 0},
  };
  // webwatch defaults to open and filewatch to close. An empty line starts only the server, and
  // -filewatch open starts both. -webwatch x sets the value x, which is not open, so nothing
  // starts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    g_serverStarts = 0;
    g_watchApplies = 0;
    CCmdLineParser parser(c.line);
    parser.Parse(BuildOptionString());
    // 42 is an arbitrary handle: no window is made, and the test only checks that it is passed on.
    StartServices(42, parser, RecordingServices());
    EXPECT_EQ(g_watcherWindow, 42u);
    EXPECT_EQ(g_serverStarts, c.serverStarts);
    EXPECT_EQ(g_watchApplies, c.watchApplies);
  }
}

}  // namespace
}  // namespace webbridge

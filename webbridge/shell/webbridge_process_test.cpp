// The real program, started in a machine root of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/message_window.h"
#include "platform/process.h"
#include "platform/testing/environment.h"
#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "webbridge/base/testing/suite_fixture.h"
#include "webbridge/shell/bridge_window.h"

namespace webbridge {
namespace {

using platform::testing::Eventually;

using namespace std::chrono_literals;

// Upper bound, in milliseconds, for each wait on a started program to end.
constexpr std::uint32_t kExitWaitMs = 10000;

class WebbridgeProcess : public testing::SuiteFixture {
 protected:
  // The view file lies under the test's own root and is named in SetUp, before any Start, so every
  // program this test starts can be given it and ViewText can read it back.
  void SetUp() override {
    SuiteFixture::SetUp();
    viewFile_ = root_ + "/view.txt";
    platform::testing::SetEnvironment("LUMITRACK_LOG_VIEW_FILE", viewFile_);
  }
  void TearDown() override {
    for (auto* p : {&first_, &second_}) {
      // A program still running is killed with code 1 so a failed test does not leave its window
      // open.
      if (*p && (*p)->ExitCode() == platform::kStillActive) (*p)->Terminate(1);
    }
    platform::testing::UnsetEnvironment("LUMITRACK_LOG_VIEW_FILE");
    SuiteFixture::TearDown();
  }

  // The server is left off: these tests need no port.
  std::unique_ptr<platform::Process> Start(const std::string& arguments) {
    std::string error;
    // -webwatch close follows the test's own arguments on every start, so each command line ends
    // with that option.
    auto p = platform::StartProcess(WEBBRIDGE_EXE, arguments + " -webwatch close", "",
                                    platform::ShowWindow::Hidden, &error);
    EXPECT_NE(p, nullptr) << error;
    return p;
  }

  platform::WindowHandle WaitForWindow() {
    platform::WindowHandle window = 0;
    // The lambda stores each handle it finds, so the result is 0 only when Eventually gave up.
    Eventually([&] { return (window = platform::FindWindowByClass(kWindowClass)) != 0; });
    return window;
  }

  // Closing the hidden window ends the first program with 0.
  void CloseAndExpectCleanExit(platform::WindowHandle window) {
    EXPECT_TRUE(platform::PostMessage(window, platform::WM_CLOSE, 0, 0));
    // Asserted, since ExitCode of a program that has not ended would give kStillActive instead of
    // its result.
    ASSERT_TRUE(first_->Wait(kExitWaitMs));
    EXPECT_EQ(first_->ExitCode(), 0u);
  }

  std::string ViewText() {
    return platform::testing::ReadFile(viewFile_);
  }

  std::string viewFile_;
  std::unique_ptr<platform::Process> first_;
  std::unique_ptr<platform::Process> second_;
};

// Without InstallSuite no suite is found, so the program must end with 0 before making its window
// or writing the view file.
TEST_F(WebbridgeProcess, EndsWithZeroAtOnceWhenNoSuiteIsInstalled) {
  first_ = Start("-testZu open");
  ASSERT_NE(first_, nullptr);
  ASSERT_TRUE(first_->Wait(kExitWaitMs));
  EXPECT_EQ(first_->ExitCode(), 0u);
  EXPECT_EQ(platform::FindWindowByClass(kWindowClass), 0u);
  EXPECT_EQ(ViewText(), "") << "no view was made";
}

// The second start must end at once with 0 while the first keeps running with the same window:
// only one instance stays.
TEST_F(WebbridgeProcess, SecondInstanceEndsWithZeroWhileTheFirstRuns) {
  InstallSuite();
  first_ = Start("");
  ASSERT_NE(first_, nullptr);
  platform::WindowHandle window = WaitForWindow();
  ASSERT_NE(window, 0u);

  second_ = Start("-testZu open");
  ASSERT_NE(second_, nullptr);
  ASSERT_TRUE(second_->Wait(kExitWaitMs));
  EXPECT_EQ(second_->ExitCode(), 0u);
  EXPECT_EQ(first_->ExitCode(), platform::kStillActive);
  EXPECT_EQ(platform::FindWindowByClass(kWindowClass), window);

  CloseAndExpectCleanExit(window);
}

TEST_F(WebbridgeProcess, TestViewShowsTheWatchRequestFromAnotherProcess) {
  InstallSuite();
  first_ = Start("-testZu open");
  ASSERT_NE(first_, nullptr);
  platform::WindowHandle window = WaitForWindow();
  ASSERT_NE(window, 0u);
  // -testZu open puts the program in test mode, whose view first shows the welcome line.
  ASSERT_TRUE(Eventually([&] { return ViewText() == "Welcome to test view:)"; })) << ViewText();

  // Sends return once the handler ran, and the view is rewritten on its own thread.
  const char data[] = "x";
  // A copy-data message with id 0 leaves the view unchanged; the one with id 1 is the watch
  // request, after which the view starts with the request's line instead of the welcome text.
  EXPECT_EQ(platform::SendCopyData(window, 0, 0, data, sizeof data), 0);
  EXPECT_EQ(ViewText(), "Welcome to test view:)");
  EXPECT_EQ(platform::SendCopyData(window, 1, 0, data, sizeof data), 0);
  // The request's line comes first; the watcher's own lines may follow.
  EXPECT_TRUE(ViewText().starts_with("接收到监听设置变动请求\r\n")) << ViewText();

  CloseAndExpectCleanExit(window);
}

TEST_F(WebbridgeProcess, NormalModeShowsNothing) {
  InstallSuite();
  first_ = Start("-testZu close");
  ASSERT_NE(first_, nullptr);
  platform::WindowHandle window = WaitForWindow();
  ASSERT_NE(window, 0u);
  // Under -testZu close the request is still answered with 0, yet nothing is logged, so the view
  // file stays empty.
  EXPECT_EQ(platform::SendCopyData(window, 1, 0, nullptr, 0), 0);
  EXPECT_EQ(ViewText(), "");
  CloseAndExpectCleanExit(window);
}

}  // namespace
}  // namespace webbridge

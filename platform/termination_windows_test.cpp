// The end of the session as the system announces it on Windows: every
// top-level window of a program is asked, then told; a program that listens
// for termination requests runs its callback once and ends its own way.
#include "platform/termination.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/window_test_support.h"

#include "platform/message_window_windows.h"

namespace platform {
namespace {

using testing::ChildProcess;

// How long the system gives each window to answer.
constexpr UINT kAnswerTimeoutMs = 5000;

TEST(TerminationRequest, SessionEndReachesTheCallbackOnce) {
  ChildProcess program(WIN_WINDOW, {testing::UniqueClass("session"), "listen"});
  std::string line;
  ASSERT_TRUE(program.ReadLine(&line));
  ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;

  const std::vector<HWND> windows = TopLevelWindowsOf(static_cast<DWORD>(program.pid()));
  ASSERT_FALSE(windows.empty());
  for (HWND window : windows) {
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_BLOCK, kAnswerTimeoutMs, &answer));
    EXPECT_NE(answer, 0u) << "a hidden window must not hold up the end of the session";
  }
  // The program may end before its last window is told.
  for (HWND window : windows) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_BLOCK, kAnswerTimeoutMs, &answer);
  }

  std::vector<std::string> lines;
  while (program.ReadLine(&line)) lines.push_back(line);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "termination requested"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "msg 16 0 0"), 1) << "closed once, by its own exit path";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "msg 2 0 0"), 1);
}

}  // namespace
}  // namespace platform

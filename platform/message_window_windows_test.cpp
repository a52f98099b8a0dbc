// Windows only: message windows meet the system's own windows. Without a
// machine root a published class is the real class name, so the suite's
// windows are found and they find ours; a machine root keeps both apart.
#include "platform/message_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine_root.h"
#include "platform/process.h"
#include "platform/testing/environment.h"
#include "platform/testing/window_test_support.h"

#include "platform/message_window_windows.h"

namespace platform {
namespace {

using testing::PumpUntil;
using testing::RecordingWindow;
using testing::UniqueClass;

constexpr std::uint32_t kMsg = WM_USER + 316;

// The process without a machine root, for one scope.
class WithoutMachineRoot {
 public:
  WithoutMachineRoot() : unset_(std::make_unique<testing::ScopedEnvironment>("LUMITRACK_SYSROOT", std::nullopt)) {
    ResetMachineRootForTests();
  }
  ~WithoutMachineRoot() {
    unset_.reset();
    ResetMachineRootForTests();
  }

 private:
  std::unique_ptr<testing::ScopedEnvironment> unset_;
};

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A window as another program makes it: a class of its own, nothing of ours.
class ForeignWindow {
 public:
  explicit ForeignWindow(const std::string& className) : name_(Wide(className)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name_.c_str();
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, name_.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  }
  ~ForeignWindow() {
    DestroyWindow(hwnd_);
    UnregisterClassW(name_.c_str(), GetModuleHandleW(nullptr));
  }
  HWND hwnd() const { return hwnd_; }

 private:
  std::wstring name_;
  HWND hwnd_ = nullptr;
};

class SystemWindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
};

TEST_F(SystemWindowsTest, ForeignWindowIsFoundByItsRealClassOnlyWithoutAMachineRoot) {
  const std::string cls = UniqueClass("SuiteMainWindow");
  ForeignWindow foreign(cls);
  ASSERT_NE(foreign.hwnd(), nullptr);
  EXPECT_EQ(FindWindowByClass(cls), 0u) << "a machine root sees only its own classes";

  WithoutMachineRoot real;
  const WindowHandle found = FindWindowByClass(cls);
  ASSERT_NE(found, 0u);
  EXPECT_EQ(NativeWindow(found), foreign.hwnd());
  EXPECT_EQ(WindowHandleOf(foreign.hwnd()), found);
  EXPECT_EQ(WindowProcessId(found), CurrentProcessId());
  EXPECT_TRUE(IsWindow(found));
  // Not a MessageWindow, yet reached by handle like any window.
  EXPECT_TRUE(PostMessage(found, kMsg, 1, 2));
  EXPECT_EQ(SendMessage(found, kMsg, 1, 2), 0);
  MSG m;
  EXPECT_TRUE(PeekMessageW(&m, foreign.hwnd(), kMsg, kMsg, PM_REMOVE));
}

TEST_F(SystemWindowsTest, PublishedClassIsTheRealClassNameWithoutAMachineRoot) {
  const std::string cls = UniqueClass("WEBBRIDGE_REAL");
  const std::wstring wide = Wide(cls);
  {
    RecordingWindow rooted;
    ASSERT_TRUE(rooted.Publish(cls));
    EXPECT_EQ(FindWindowW(wide.c_str(), nullptr), nullptr) << "a machine root scopes the class";
  }

  WithoutMachineRoot real;
  RecordingWindow window([](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
    if (msg == WM_COPYDATA) return static_cast<std::intptr_t>(reinterpret_cast<const CopyDataStruct*>(l)->cbData);
    return msg == kMsg ? static_cast<std::intptr_t>(w) + l : 0;
  });
  ASSERT_TRUE(window.Publish(cls));
  // What another program does with the name alone.
  HWND hwnd = FindWindowW(wide.c_str(), nullptr);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(FindWindowByClass(cls), window.handle()) << "finders answer the window, not its class's stand-in";
  EXPECT_EQ(SendMessageW(hwnd, kMsg, 40, 2), 42);
  const char text[] = "abc";
  COPYDATASTRUCT cds{7, 3, const_cast<char*>(text)};
  EXPECT_EQ(SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 3);
  ASSERT_TRUE(PostMessageW(hwnd, kMsg, 5, 6));
  ASSERT_TRUE(PumpUntil([&] { return window.Count(kMsg) == 2; }));
  // Its own life's messages and broadcasts stay with it.
  SendMessageW(hwnd, WM_SETTINGCHANGE, 0, 0);
  EXPECT_EQ(window.got.size(), 3u);

  ASSERT_TRUE(PostMessageW(hwnd, WM_CLOSE, 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_CLOSE) == 1; }));
  window.Destroy();
  EXPECT_EQ(FindWindowW(wide.c_str(), nullptr), nullptr) << "a destroyed window unpublishes";
}

// A finder may look while another thread or program publishes: it answers
// the publishing windows, never the hidden windows that stand for them.
TEST_F(SystemWindowsTest, AClassBeingPublishedIsFoundAsItsPublishersOnly) {
  constexpr int kWindows = 150;
  const std::string className = UniqueClass("publishing");
  std::mutex lock;
  std::set<WindowHandle> publishers;
  std::atomic<bool> published{false}, checked{false};
  std::thread publisher([&] {
    std::vector<std::unique_ptr<MessageWindow>> windows;
    for (int i = 0; i < kWindows; ++i) {
      windows.push_back(std::make_unique<MessageWindow>());
      {
        std::lock_guard<std::mutex> g(lock);
        publishers.insert(windows.back()->handle());
      }
      windows.back()->Publish(className);
    }
    published = true;
    while (!checked) std::this_thread::yield();
  });  // its windows go on its own thread
  while (!published) {
    for (WindowHandle found : FindWindowsByClass(className)) {
      std::lock_guard<std::mutex> g(lock);
      EXPECT_EQ(publishers.count(found), 1u) << "answered " << found << ", which published nothing";
    }
  }
  const std::vector<WindowHandle> all = FindWindowsByClass(className);
  checked = true;
  publisher.join();
  EXPECT_EQ(std::set<WindowHandle>(all.begin(), all.end()), publishers);
}

TEST_F(SystemWindowsTest, QuitEndsAModalLoopAndThenTheMainLoop) {
  Application& app = testing::EnsureApplication();
  RecordingWindow window([](std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::intptr_t {
    if (msg == kMsg) std::thread([] { Application::Quit(5); }).join();
    return 0;
  });
  window.Post(kMsg, 0, 0);
  EXPECT_EQ(window.RunModal(), -1) << "a modal loop ends when the application quits";
  EXPECT_EQ(app.Exec(), 5);
}

}  // namespace
}  // namespace platform

// Windows reached from other processes: found by class, posted to, sent
// WM_COPYDATA, closed, ended, and isolated by machine root.
#include "platform/message_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <string>
#include <vector>

#include "platform/termination.h"
#include "platform/testing/child_process.h"
#include "platform/testing/window_test_support.h"

namespace platform {
namespace {

using testing::ChildProcess;
using testing::PumpUntil;
using testing::RecordingWindow;
using testing::UniqueClass;

// A private message number: 1024 + 315 = 1339, which is how the window helper prints it in the
// tests below.
constexpr std::uint32_t kMsg = WM_USER + 315;

// The same checksum as the win_window helper.
std::uint64_t Checksum(const unsigned char* bytes, std::size_t size) {
  std::uint64_t sum = 0;
  // Multiplies by 31 and adds each byte, wrapping at 2^64: {1, 2} gives 1*31 + 2 = 33, and no
  // bytes give 0.
  for (std::size_t i = 0; i < size; ++i) sum = sum * 31 + bytes[i];
  return sum;
}

// When ReadLine reports failure the result is "no answer", so that text shows in the failed
// expectation instead of an empty line.
std::string ReadAnswer(ChildProcess& child) {
  std::string line;
  return child.ReadLine(&line) ? line : "no answer";
}

class WindowLinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
};

TEST_F(WindowLinkTest, WindowFoundFromAnotherProcessReceivesItsPostsInOrder) {
  const std::string cls = UniqueClass("UpdateSDF14D1F756S1F7A81");
  RecordingWindow window;
  ASSERT_TRUE(window.Publish(cls));
  // The child sends 25 posts of kMsg to the window it finds by class; only pumping this thread's
  // messages puts them into window.got.
  ChildProcess sender(WIN_SEND, {"post", cls, "25", std::to_string(kMsg)});
  ASSERT_TRUE(PumpUntil([&] { return window.got.size() >= 25; }));
  EXPECT_EQ(ReadAnswer(sender), "posted 25");
  EXPECT_EQ(sender.Wait(), 0);
  // Exactly 25, checked after the sender has exited.
  ASSERT_EQ(window.got.size(), 25u);
  for (std::size_t i = 1; i <= 25; ++i) {
    EXPECT_EQ(window.got[i - 1].msg, kMsg);
    EXPECT_EQ(window.got[i - 1].wParam, i);
    // Message i carries wParam i and lParam -1000*i (the third has 3 and -3000), so any loss or
    // reordering shows.
    EXPECT_EQ(window.got[i - 1].lParam, -1000 * static_cast<std::intptr_t>(i));
  }
}

TEST_F(WindowLinkTest, CopyDataFromAnotherProcessArrivesWholeAndAnswersTheSender) {
  const std::string cls = UniqueClass("WEBBRIDGE_112233445566778899");
  struct Seen {
    std::uintptr_t wParam, dwData;
    std::uint32_t size;
    std::uint64_t sum;
  };
  std::vector<Seen> seen;
  RecordingWindow window([&](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
    if (msg != WM_COPYDATA) return 0;
    // lpData is valid only during this call, so the size and checksum are taken here rather than
    // keeping the pointer.
    const auto* cds = reinterpret_cast<const CopyDataStruct*>(l);
    seen.push_back({w, cds->dwData, cds->cbData,
                    Checksum(static_cast<const unsigned char*>(cds->lpData), cds->cbData)});
    // Becomes the sender's result: 300 bytes answer 1300, which the child prints as "result 1300".
    return static_cast<std::intptr_t>(cds->cbData) + 1000;
  });
  ASSERT_TRUE(window.Publish(cls));
  // Zero bytes, one byte, a small block and 64 KiB, each sent by a fresh child process.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{65536}}) {
    SCOPED_TRACE(size);
    // Cleared for each size, so the wait below ends on this child's message and not on the
    // previous one's.
    seen.clear();
    ChildProcess sender(WIN_SEND, {"copydata", cls, "1", "4242", std::to_string(size)});
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(ReadAnswer(sender), "result " + std::to_string(size + 1000));
    std::vector<unsigned char> expected(size);
    // Byte i of the payload is i*7 cut to a byte: byte 40 is 280 - 256 = 24.
    for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(seen[0].wParam, 1u);
    EXPECT_EQ(seen[0].dwData, 4242u);
    EXPECT_EQ(seen[0].size, size);
    EXPECT_EQ(seen[0].sum, Checksum(expected.data(), size));
  }
}

TEST_F(WindowLinkTest, WindowOfAnotherProcessIsPostedSentAndClosed) {
  const std::string cls = UniqueClass("ZuHelperStd3.0RestructMobileDeviceHelper_INSTANCE_MUTEX");
  // No display configured: the application object must pick a headless one.
  ChildProcess owner(WIN_WINDOW, {cls}, {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
  std::string ready = ReadAnswer(owner);
  // A prefix check, since rfind from position 0 can only match at the start; substr(6) then drops
  // "ready " to leave the handle.
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  WindowHandle handle = std::stoull(ready.substr(6));
  EXPECT_EQ(FindWindowByClass(cls), handle);
  EXPECT_TRUE(IsWindow(handle));

  EXPECT_TRUE(PostMessage(handle, WM_USER + 340, 0, 0));
  EXPECT_TRUE(PostMessage(handle, kMsg, 1414, -5));
  // Posts arrive in order: WM_USER + 340 is 1364, and kMsg is 1339.
  EXPECT_EQ(ReadAnswer(owner), "msg 1364 0 0");
  EXPECT_EQ(ReadAnswer(owner), "msg 1339 1414 -5");

  const unsigned char data[] = {'a', 0, 'b', 0};
  // 21 is 4 * 3 + 9, from the four bytes and dwData 9; the zero bytes inside the data count toward
  // the size.
  EXPECT_EQ(SendCopyData(handle, 1, 9, data, sizeof data), 4 * 3 + 9);
  EXPECT_EQ(ReadAnswer(owner), "copydata 1 9 4 " + std::to_string(Checksum(data, sizeof data)));

  EXPECT_TRUE(PostMessage(handle, WM_CLOSE, 0, 0));
  // WM_CLOSE (16), then WM_DESTROY (2); only after these does the owner exit with 0.
  EXPECT_EQ(ReadAnswer(owner), "msg 16 0 0");
  EXPECT_EQ(ReadAnswer(owner), "msg 2 0 0");
  EXPECT_EQ(owner.Wait(), 0);
  // With the owner gone, the lookup gives 0, a post fails and a copy-data send answers 0.
  EXPECT_EQ(FindWindowByClass(cls), 0u);
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_FALSE(PostMessage(handle, kMsg, 0, 0));
  EXPECT_EQ(SendCopyData(handle, 1, 9, data, sizeof data), 0);
}

TEST_F(WindowLinkTest, TerminationRequestRunsTheProgramsCallbackOnce) {
  const std::string cls = UniqueClass("terminated");
  ChildProcess owner(WIN_WINDOW, {cls, "listen"});
  std::string ready = ReadAnswer(owner);
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  // Targets the process by pid; in "listen" mode the child prints a line when the program's
  // termination callback runs.
  ASSERT_TRUE(RequestTermination(owner.pid()));
  EXPECT_EQ(ReadAnswer(owner), "termination requested");
  // The window is closed once, by the program's own exit path.
  EXPECT_EQ(ReadAnswer(owner), "msg 16 0 0");
  EXPECT_EQ(ReadAnswer(owner), "msg 2 0 0");
  EXPECT_EQ(owner.Wait(), 0);
  // A pid whose process has exited is refused, and so is pid 0.
  EXPECT_FALSE(RequestTermination(owner.pid()));
  EXPECT_FALSE(RequestTermination(0));
}

// Sorts a copy, so handle lists compare equal whatever order FindWindowsByClass returns them in.
std::vector<WindowHandle> Sorted(std::vector<WindowHandle> handles) {
  std::sort(handles.begin(), handles.end());
  return handles;
}

TEST_F(WindowLinkTest, WindowsOfOneClassAreAllFoundAndEachLeavesAlone) {
  const std::string cls = UniqueClass("shared");
  EXPECT_TRUE(FindWindowsByClass(cls).empty());
  auto first = std::make_unique<RecordingWindow>();
  RecordingWindow second, other;
  // Its class name only starts like cls, so the exact two-handle list below would grow if names
  // matched by prefix.
  ASSERT_TRUE(other.Publish(cls + "/sub"));  // another class, whose name only starts alike
  ASSERT_TRUE(first->Publish(cls));
  ASSERT_TRUE(second.Publish(cls));
  // A second Publish of the same window and class succeeds without adding a second entry, as the
  // list below shows.
  EXPECT_TRUE(second.Publish(cls)) << "publishing again is not a failure";
  EXPECT_EQ(Sorted(FindWindowsByClass(cls)), Sorted({first->handle(), second.handle()}));
  WindowHandle any = FindWindowByClass(cls);
  EXPECT_TRUE(any == first->handle() || any == second.handle()) << any;

  // Destroying unpublishes at once, and a destroyed window cannot publish again.
  first->Destroy();
  EXPECT_EQ(FindWindowsByClass(cls), std::vector<WindowHandle>{second.handle()})
      << "a destroyed window unpublishes at once";
  EXPECT_EQ(FindWindowByClass(cls), second.handle());
  EXPECT_FALSE(first->Publish(cls));
}

TEST_F(WindowLinkTest, WindowsOfOneClassInTwoProcessesAreFoundWithTheirOwners) {
  // A class name long enough to be hashed must list the same way.
  for (const std::string& base : {std::string("UpdateSDF14D1F756S1F7A81"), std::string(120, 'L')}) {
    // A 24-character base and a 120-character one, each made unique, go through the same checks.
    const std::string cls = UniqueClass(base);
    SCOPED_TRACE(cls.size());
    ChildProcess a(WIN_WINDOW, {cls});
    ChildProcess b(WIN_WINDOW, {cls});
    std::string readyA = ReadAnswer(a), readyB = ReadAnswer(b);
    ASSERT_EQ(readyA.rfind("ready ", 0), 0u) << readyA;
    ASSERT_EQ(readyB.rfind("ready ", 0), 0u) << readyB;
    const WindowHandle ha = std::stoull(readyA.substr(6)), hb = std::stoull(readyB.substr(6));
    // WindowProcessId maps a handle to its owner's pid.
    EXPECT_EQ(WindowProcessId(ha), a.pid());
    EXPECT_EQ(WindowProcessId(hb), b.pid());
    EXPECT_EQ(Sorted(FindWindowsByClass(cls)), Sorted({ha, hb}));

    // One closes its window and ends; the other is still there.
    EXPECT_TRUE(PostMessage(ha, WM_CLOSE, 0, 0));
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(FindWindowsByClass(cls), std::vector<WindowHandle>{hb});
    EXPECT_EQ(FindWindowByClass(cls), hb);

    // A killed owner's names go with it.
    b.Terminate();
    // The killed child is waited for before its names are looked up.
    b.Wait();
    EXPECT_TRUE(FindWindowsByClass(cls).empty());
    EXPECT_EQ(FindWindowByClass(cls), 0u);
  }
  EXPECT_EQ(WindowProcessId(0), 0);
}

TEST_F(WindowLinkTest, MachineRootsDoNotSeeEachOthersWindows) {
  const std::string cls = UniqueClass("rooted");
  // Each child gets its own machine root through this environment variable, while the test process
  // keeps its own root.
  const std::string rootA = "LUMITRACK_SYSROOT=" + testing::OtherMachineRoot("a");
  const std::string rootB = "LUMITRACK_SYSROOT=" + testing::OtherMachineRoot("b");
  ChildProcess owner(WIN_WINDOW, {cls}, {rootA});
  std::string ready = ReadAnswer(owner);
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;

  ChildProcess fromB(WIN_SEND, {"find", cls}, {rootB});
  // Published under root A, the class is not found from root B, nor from this process.
  EXPECT_EQ(ReadAnswer(fromB), "0");
  EXPECT_EQ(FindWindowByClass(cls), 0u);
  ChildProcess fromA(WIN_SEND, {"find", cls}, {rootA});
  // From root A, the lookup prints the same handle text that the owner announced.
  EXPECT_EQ(ReadAnswer(fromA), ready.substr(6));

  // The same class in the test's own root is a different, free name.
  RecordingWindow mine;
  // Publishing cls succeeds here even though the owner holds that name under root A.
  EXPECT_TRUE(mine.Publish(cls));
}

}  // namespace
}  // namespace platform

// Windows reached from other processes: found by class, posted to, sent
// WM_COPYDATA, isolated by machine root, and a listener that survives peers
// that speak nonsense.
#include "platform/window_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <string>
#include <vector>

#include "platform/abstract_socket.h"
#include "platform/testing/child_process.h"
#include "platform/testing/window_test_support.h"

namespace platform {
namespace {

using testing::ChildProcess;
using testing::PumpUntil;
using testing::RecordingWindow;

constexpr std::uint32_t kMsg = WM_USER + 315;

std::string UniqueClass(const std::string& base) {
  return base + "_" + std::to_string(::getpid());
}

// The same checksum as the win_window helper.
std::uint64_t Checksum(const unsigned char* bytes, std::size_t size) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum = sum * 31 + bytes[i];
  return sum;
}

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
  ChildProcess sender(WIN_SEND, {"post", cls, "25", std::to_string(kMsg)});
  ASSERT_TRUE(PumpUntil([&] { return window.got.size() >= 25; }));
  EXPECT_EQ(ReadAnswer(sender), "posted 25");
  EXPECT_EQ(sender.Wait(), 0);
  ASSERT_EQ(window.got.size(), 25u);
  for (std::size_t i = 1; i <= 25; ++i) {
    EXPECT_EQ(window.got[i - 1].msg, kMsg);
    EXPECT_EQ(window.got[i - 1].wParam, i);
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
    const auto* cds = reinterpret_cast<const CopyDataStruct*>(l);
    seen.push_back({w, cds->dwData, cds->cbData,
                    Checksum(static_cast<const unsigned char*>(cds->lpData), cds->cbData)});
    return static_cast<std::intptr_t>(cds->cbData) + 1000;
  });
  ASSERT_TRUE(window.Publish(cls));
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{65536}}) {
    SCOPED_TRACE(size);
    seen.clear();
    ChildProcess sender(WIN_SEND, {"copydata", cls, "1", "4242", std::to_string(size)});
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(ReadAnswer(sender), "result " + std::to_string(size + 1000));
    std::vector<unsigned char> expected(size);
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
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  WindowHandle handle = std::stoull(ready.substr(6));
  EXPECT_EQ(FindWindowByClass(cls), handle);
  EXPECT_TRUE(IsWindow(handle));

  EXPECT_TRUE(PostMessage(handle, WM_USER + 340, 0, 0));
  EXPECT_TRUE(PostMessage(handle, kMsg, 1414, -5));
  EXPECT_EQ(ReadAnswer(owner), "msg 1364 0 0");
  EXPECT_EQ(ReadAnswer(owner), "msg 1339 1414 -5");

  const unsigned char data[] = {'a', 0, 'b', 0};
  EXPECT_EQ(SendCopyData(handle, 1, 9, data, sizeof data), 4 * 3 + 9);
  EXPECT_EQ(ReadAnswer(owner), "copydata 1 9 4 " + std::to_string(Checksum(data, sizeof data)));

  EXPECT_TRUE(PostMessage(handle, WM_CLOSE, 0, 0));
  EXPECT_EQ(ReadAnswer(owner), "msg 16 0 0");
  EXPECT_EQ(ReadAnswer(owner), "msg 2 0 0");
  EXPECT_EQ(owner.Wait(), 0);
  EXPECT_EQ(FindWindowByClass(cls), 0u);
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_FALSE(PostMessage(handle, kMsg, 0, 0));
  EXPECT_EQ(SendCopyData(handle, 1, 9, data, sizeof data), 0);
}

std::vector<WindowHandle> Sorted(std::vector<WindowHandle> handles) {
  std::sort(handles.begin(), handles.end());
  return handles;
}

TEST_F(WindowLinkTest, WindowsOfOneClassAreAllFoundAndEachLeavesAlone) {
  const std::string cls = UniqueClass("shared");
  EXPECT_TRUE(FindWindowsByClass(cls).empty());
  auto first = std::make_unique<RecordingWindow>();
  RecordingWindow second, other;
  ASSERT_TRUE(other.Publish(cls + "/sub"));  // another class, whose name only starts alike
  ASSERT_TRUE(first->Publish(cls));
  ASSERT_TRUE(second.Publish(cls));
  EXPECT_TRUE(second.Publish(cls)) << "publishing again is not a failure";
  EXPECT_EQ(Sorted(FindWindowsByClass(cls)), Sorted({first->handle(), second.handle()}));
  WindowHandle any = FindWindowByClass(cls);
  EXPECT_TRUE(any == first->handle() || any == second.handle()) << any;

  first->Destroy();
  EXPECT_EQ(FindWindowsByClass(cls), std::vector<WindowHandle>{second.handle()})
      << "a destroyed window unpublishes at once";
  EXPECT_EQ(FindWindowByClass(cls), second.handle());
  EXPECT_FALSE(first->Publish(cls));
}

TEST_F(WindowLinkTest, WindowsOfOneClassInTwoProcessesAreFoundWithTheirOwners) {
  // A class name long enough to be hashed must list the same way.
  for (const std::string& base : {std::string("UpdateSDF14D1F756S1F7A81"), std::string(120, 'L')}) {
    const std::string cls = UniqueClass(base);
    SCOPED_TRACE(cls.size());
    ChildProcess a(WIN_WINDOW, {cls});
    ChildProcess b(WIN_WINDOW, {cls});
    std::string readyA = ReadAnswer(a), readyB = ReadAnswer(b);
    ASSERT_EQ(readyA.rfind("ready ", 0), 0u) << readyA;
    ASSERT_EQ(readyB.rfind("ready ", 0), 0u) << readyB;
    const WindowHandle ha = std::stoull(readyA.substr(6)), hb = std::stoull(readyB.substr(6));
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
    b.Wait();
    EXPECT_TRUE(FindWindowsByClass(cls).empty());
    EXPECT_EQ(FindWindowByClass(cls), 0u);
  }
  EXPECT_EQ(WindowProcessId(0), 0);
}

TEST_F(WindowLinkTest, MachineRootsDoNotSeeEachOthersWindows) {
  const std::string cls = UniqueClass("rooted");
  const std::string rootA = "LUMITRACK_SYSROOT=" + testing::OtherMachineRoot("a");
  const std::string rootB = "LUMITRACK_SYSROOT=" + testing::OtherMachineRoot("b");
  ChildProcess owner(WIN_WINDOW, {cls}, {rootA});
  std::string ready = ReadAnswer(owner);
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;

  ChildProcess fromB(WIN_SEND, {"find", cls}, {rootB});
  EXPECT_EQ(ReadAnswer(fromB), "0");
  EXPECT_EQ(FindWindowByClass(cls), 0u);
  ChildProcess fromA(WIN_SEND, {"find", cls}, {rootA});
  EXPECT_EQ(ReadAnswer(fromA), ready.substr(6));

  // The same class in the test's own root is a different, free name.
  RecordingWindow mine;
  EXPECT_TRUE(mine.Publish(cls));
}

// Speaks to this process's listener directly, as a hostile peer could.
UniqueFd ConnectToListener() {
  return ConnectAbstract(window_link::WindowSocketName(static_cast<std::uint32_t>(::getpid())),
                         SOCK_STREAM);
}

window_link::FrameHeader Frame(window_link::FrameKind kind, WindowHandle to, std::uint32_t msg,
                               std::uint32_t payload = 0) {
  return {window_link::kFrameMagic, static_cast<std::uint32_t>(kind), to, msg, payload, 3, 4};
}

// True when the listener hung up on us (rather than leaving us waiting).
bool ListenerHangsUp(int fd) {
  SetIoTimeout(fd, 8000);
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, 0);
  // Bytes we sent that it never read turn the hang-up into a reset.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST_F(WindowLinkTest, MalformedPeersAreDroppedAndTheListenerKeepsServing) {
  RecordingWindow window;
  const WindowHandle h = window.handle();
  using window_link::FrameKind;

  struct Case {
    const char* name;
    std::string bytes;
  };
  auto raw = [](const window_link::FrameHeader& f) {
    return std::string(reinterpret_cast<const char*>(&f), sizeof f);
  };
  auto badMagic = Frame(FrameKind::kPost, h, kMsg);
  badMagic.magic = 0xdeadbeef;
  auto badKind = Frame(FrameKind::kPost, h, kMsg);
  badKind.kind = 99;
  const Case cases[] = {
      {"random bytes", std::string("\x01\xff garbage that is long enough to fill a header....", 52)},
      {"wrong magic", raw(badMagic)},
      {"unknown kind", raw(badKind)},
      {"oversize payload", raw(Frame(FrameKind::kSend, h, WM_COPYDATA,
                                     static_cast<std::uint32_t>(window_link::kMaxCopyData + 1)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd = ConnectToListener();
    ASSERT_TRUE(fd);
    ASSERT_TRUE(WriteAll(fd.get(), c.bytes.data(), c.bytes.size()));
    EXPECT_TRUE(ListenerHangsUp(fd.get()));
  }
  {
    // A truncated request whose sender leaves, and one that stays silent.
    UniqueFd leaving = ConnectToListener();
    auto half = raw(Frame(FrameKind::kSend, h, WM_COPYDATA, 100));
    ASSERT_TRUE(WriteAll(leaving.get(), half.data(), half.size()));
    ASSERT_TRUE(WriteAll(leaving.get(), "abc", 3));
    UniqueFd silent = ConnectToListener();
    leaving.reset();
    EXPECT_TRUE(ListenerHangsUp(silent.get())) << "an idle peer must not hold its slot forever";
  }

  // A well-formed frame still works, and so does a real peer.
  UniqueFd fd = ConnectToListener();
  auto post = raw(Frame(FrameKind::kPost, h, kMsg));
  ASSERT_TRUE(WriteAll(fd.get(), post.data(), post.size()));
  window_link::FrameReply reply{};
  ASSERT_TRUE(ReadAll(fd.get(), &reply, sizeof reply));
  EXPECT_EQ(reply.delivered, 1u);
  UniqueFd nobody = ConnectToListener();
  auto toNobody = raw(Frame(FrameKind::kSend, h + 1, kMsg));
  ASSERT_TRUE(WriteAll(nobody.get(), toNobody.data(), toNobody.size()));
  ASSERT_TRUE(ReadAll(nobody.get(), &reply, sizeof reply));
  EXPECT_EQ(reply.delivered, 0u);

  const std::string cls = UniqueClass("after_garbage");
  ASSERT_TRUE(window.Publish(cls));
  ChildProcess sender(WIN_SEND, {"post", cls, "3", std::to_string(kMsg + 1)});
  ASSERT_TRUE(PumpUntil([&] { return window.Count(kMsg + 1) >= 3; }));
  EXPECT_EQ(window.Count(kMsg), 1u);
  EXPECT_EQ(ReadAnswer(sender), "posted 3");
}

}  // namespace
}  // namespace platform

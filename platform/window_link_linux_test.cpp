// A listener that survives peers that speak nonsense: frames written straight
// to this process's window socket, as a hostile local peer could.
#include "platform/window_link_linux.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/abstract_socket.h"
#include "platform/testing/child_process.h"
#include "platform/testing/window_test_support.h"

namespace platform {
namespace {

using testing::ChildProcess;
using testing::PumpUntil;
using testing::RecordingWindow;
using testing::UniqueClass;

constexpr std::uint32_t kMsg = WM_USER + 315;

class WindowLinkListenerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureApplication(); }
};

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

TEST_F(WindowLinkListenerTest, MalformedPeersAreDroppedAndTheListenerKeepsServing) {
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
  std::string answer;
  ASSERT_TRUE(sender.ReadLine(&answer));
  EXPECT_EQ(answer, "posted 3");
}

}  // namespace
}  // namespace platform

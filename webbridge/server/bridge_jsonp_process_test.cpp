// The real bridge program in a machine root with a suite installed, asked
// over the layer's TCP client: the exact reply, what the suite's main program
// (proc_echo) is started with, and the port it falls back to.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/tcp_socket.h"
#include "webbridge/base/testing/suite_fixture.h"
#include "webbridge/server/bridge_process_fixture.h"
#include "webbridge/server/jsonp_test_support.h"

namespace webbridge {
namespace {

using namespace webbridge::testing;

namespace fs = std::filesystem;

class BridgeJsonpProcess : public BridgeProcessFixture<SuiteFixture> {
 protected:
  void SetUp() override {
    BridgeProcessFixture::SetUp();
    InstallSuite();
    const fs::path suite = fs::path(root_) / "drives/c/Program Files/Zu ZE Zivud";
    fs::copy_file(PROC_ECHO, suite / "DoRevide.exe", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(fs::is_regular_file(PE_FIXTURE_DIR "/version64.exe"))
        << "the PE fixtures were not built: install binutils-mingw-w64-x86-64 and build again";
    fs::copy_file(PE_FIXTURE_DIR "/version64.exe", suite / "Zu ZE Zivud.exe");
  }

  // The arguments after argv[0] of the last start of the main program, once
  // there is one; the record is taken, so the next start makes a new one.
  std::vector<std::string> TakeMainProgramStart() {
    std::vector<std::string> args = RecordedStart(root_, 10000);
    fs::remove(fs::path(root_) / "proc_echo.out");
    if (!args.empty()) args.erase(args.begin());
    return args;
  }
};

const std::string kReply =
    "HTTP/1.1 200 OK\r\nContent-Length: 50\r\nContent-Type: text/html;charset=utf-8\r\n"
    "Connection: Keep-Alive\r\n\r\n" +
    VersionBody("cb", kFixtureProductVersion);

TEST_F(BridgeJsonpProcess, TheExactReplyAndMessagesStartTheSuiteAsGiven) {
  StartBridge(59191);
  EXPECT_EQ(Get(59191, "/?jsoncallback=cb"), kReply);

  // The raw msg_body, percent signs and all, after "FromWeb&"; no shell sees it.
  EXPECT_EQ(Get(59191, "/jsonp/message.php?msg_body=open%20page;id=7$(touch%20x)&jsoncallback=cb")
                .substr(0, 15),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(TakeMainProgramStart(), std::vector<std::string>{"FromWeb&open%20page;id=7$(touch%20x)"});

  // A second message is a second start (an empty one starting nothing is
  // shown in this process, where the server's threads can be joined).
  Get(59191, "/jsonp/message.php?msg_body=again");
  EXPECT_EQ(TakeMainProgramStart(), std::vector<std::string>{"FromWeb&again"});
  EXPECT_FALSE(fs::exists(fs::path(root_) / "x"));
}

TEST_F(BridgeJsonpProcess, TakenFirstPortGivesTheSecond) {
  platform::TcpListener taken;
  ASSERT_TRUE(taken.Listen(59191, 1));
  StartBridge(59291);
  EXPECT_EQ(Get(59291, "/?jsoncallback=cb"), kReply);
}

}  // namespace
}  // namespace webbridge

// The real bridge program in a machine root with the stand-in suite installed,
// asked over the layer's TCP client: the exact reply, and what the suite's
// main program is started with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/tcp_socket.h"
#include "platform/testdata/temp_machine_root.h"
#include "platform/testing/eventually.h"
#include "tools/suite-sim/record.h"
#include "webbridge/server/bridge_process_fixture.h"
#include "webbridge/server/jsonp_test_support.h"

namespace webbridge {
namespace {

using platform::testing::Eventually;
using webbridge::testing::BridgeProcessFixture;
using webbridge::testing::Get;

// The version the stand-in suite is installed with.
const std::string kReply =
    "HTTP/1.1 200 OK\r\nContent-Length: 51\r\nContent-Type: text/html;charset=utf-8\r\n"
    "Connection: Keep-Alive\r\n\r\n" +
    webbridge::testing::VersionBody("cb", "3.1.0.12");

class BridgeServerProcess : public BridgeProcessFixture<platform::testing::TempMachineRoot> {
 protected:
  void SetUp() override {
    BridgeProcessFixture::SetUp();
    std::string error;
    auto install = platform::StartProcess(
        SUITE_SIM, "install --root \"" + root_ + "\" --edition 1 --dir \"" + root_ +
                       "/Suite\" --version 3.1.0.12",
        "", platform::ShowWindow::Hidden, &error);
    ASSERT_NE(install, nullptr) << error;
    ASSERT_TRUE(install->Wait(30000));
    ASSERT_EQ(install->ExitCode(), 0u);
    // A started main program ends by itself, so none outlives the test.
    WriteRootFile("suite-sim/control.ini", "[DoRevide.exe]\nRunMs=1500\n");
  }

  // Arguments of every start of the suite's main program, in order.
  std::vector<std::vector<std::string>> MainProgramStarts() {
    std::vector<std::vector<std::string>> starts;
    for (const auto& line : suite_sim::ReadRecord(root_ + "/suite-sim/record.jsonl")) {
      if (line.Get("program") == "DoRevide.exe" && line.Get("event") == "start") starts.push_back(line.argv);
    }
    return starts;
  }
};

TEST_F(BridgeServerProcess, TheExactReplyAndMessagesStartTheSuiteAsGiven) {
  StartBridge(59191);
  EXPECT_EQ(Get(59191, "/?jsoncallback=cb"), kReply);

  // The raw msg_body, percent signs and all, after "FromWeb&"; no shell sees it.
  Get(59191, "/jsonp/message.php?msg_body=open%20page;id=7$(touch%20x)&jsoncallback=cb");
  ASSERT_TRUE(Eventually([&] { return MainProgramStarts().size() == 1; }));
  EXPECT_EQ(MainProgramStarts()[0], std::vector<std::string>{"FromWeb&open%20page;id=7$(touch%20x)"});

  // An empty message starts nothing: the next start is the sentinel's.
  Get(59191, "/jsonp/message.php?msg_body=&jsoncallback=cb");
  Get(59191, "/jsonp/message.php?msg_body=sentinel");
  ASSERT_TRUE(Eventually([&] { return MainProgramStarts().size() >= 2; }));
  EXPECT_EQ(MainProgramStarts(),
            (std::vector<std::vector<std::string>>{{"FromWeb&open%20page;id=7$(touch%20x)"},
                                                   {"FromWeb&sentinel"}}));
}

TEST_F(BridgeServerProcess, TakenFirstPortGivesTheSecond) {
  platform::TcpListener taken;
  ASSERT_TRUE(taken.Listen(59191, 1));
  StartBridge(59291);
  EXPECT_EQ(Get(59291, "/?jsoncallback=cb"), kReply);
}

}  // namespace
}  // namespace webbridge

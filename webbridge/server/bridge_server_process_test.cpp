// The real bridge program in a machine root with the stand-in suite installed,
// asked by curl: the exact reply, and what the suite's main program is started with.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/testing/eventually.h"
#include "platform/process.h"
#include "platform/tcp_socket.h"
#include "platform/testdata/temp_machine_root.h"
#include "tools/suite-sim/record.h"

namespace webbridge {
namespace {

using platform::testing::Eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char kReply[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 51\r\nContent-Type: text/html;charset=utf-8\r\n"
    "Connection: Keep-Alive\r\n\r\n"
    "cb({\"name\":\"DoRevide V3\",\"version\":\"3.1.0.12\"})\r\n\r\n";

class BridgeServerProcess : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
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
  void TearDown() override {
    // Gone before the next test takes the ports.
    if (bridge_ && bridge_->ExitCode() == platform::kStillActive) bridge_->Terminate(0);
    if (bridge_) {
      EXPECT_TRUE(bridge_->Wait(10000));
    }
    TempMachineRoot::TearDown();
  }

  void StartBridge(int port) {
    std::string error;
    bridge_ = platform::StartProcess(WEBBRIDGE_EXE, "", "", platform::ShowWindow::Hidden, &error);
    ASSERT_NE(bridge_, nullptr) << error;
    ASSERT_TRUE(Eventually([&] { return Curl(port, "/").rc == 0; })) << "bridge not listening on " << port;
  }

  struct Fetched {
    uint32_t rc;
    std::string bytes;
  };
  // curl's whole answer, headers included, byte for byte.
  Fetched Curl(int port, const std::string& target) {
    const std::string out = root_ + "/curl.out";
    fs::remove(out);
    auto curl = platform::StartProcess(
        "/usr/bin/curl", "-s -i -o \"" + out + "\" \"http://127.0.0.1:" + std::to_string(port) + target + "\"",
        "", platform::ShowWindow::Hidden);
    if (!curl || !curl->Wait(10000)) return {255, ""};
    std::ifstream in(out, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return {curl->ExitCode(), bytes.str()};
  }

  // Arguments of every start of the suite's main program, in order.
  std::vector<std::vector<std::string>> MainProgramStarts() {
    std::vector<std::vector<std::string>> starts;
    for (const auto& line : suite_sim::ReadRecord(root_ + "/suite-sim/record.jsonl")) {
      if (line.Get("program") == "DoRevide.exe" && line.Get("event") == "start") starts.push_back(line.argv);
    }
    return starts;
  }

  std::unique_ptr<platform::Process> bridge_;
};

TEST_F(BridgeServerProcess, CurlGetsTheExactReplyAndMessagesStartTheSuiteAsGiven) {
  StartBridge(59191);
  EXPECT_EQ(Curl(59191, "/?jsoncallback=cb").bytes, kReply);

  // The raw msg_body, percent signs and all, after "FromWeb&"; no shell sees it.
  Curl(59191, "/jsonp/message.php?msg_body=open%20page;id=7$(touch%20x)&jsoncallback=cb");
  ASSERT_TRUE(Eventually([&] { return MainProgramStarts().size() == 1; }));
  EXPECT_EQ(MainProgramStarts()[0], std::vector<std::string>{"FromWeb&open%20page;id=7$(touch%20x)"});

  // An empty message starts nothing: the next start is the sentinel's.
  Curl(59191, "/jsonp/message.php?msg_body=&jsoncallback=cb");
  Curl(59191, "/jsonp/message.php?msg_body=sentinel");
  ASSERT_TRUE(Eventually([&] { return MainProgramStarts().size() >= 2; }));
  EXPECT_EQ(MainProgramStarts(),
            (std::vector<std::vector<std::string>>{{"FromWeb&open%20page;id=7$(touch%20x)"},
                                                   {"FromWeb&sentinel"}}));
}

TEST_F(BridgeServerProcess, TakenFirstPortGivesTheSecond) {
  platform::TcpListener taken;
  ASSERT_TRUE(taken.Listen(59191, 1));
  StartBridge(59291);
  EXPECT_EQ(Curl(59291, "/?jsoncallback=cb").bytes, kReply);
}

}  // namespace
}  // namespace webbridge

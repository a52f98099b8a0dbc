// The JSONP server in this process, on its real ports, with a suite installed
// in a machine root of the test's own: a recorder program stands in for the
// suite's main program, and the layer's TCP client is the browser.
#include "webbridge/server/jsonp_server_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_socket.h"
#include "platform/testing/eventually.h"
#include "webbridge/server/jsonp_reply.h"

namespace webbridge {
namespace {

using platform::testing::Eventually;
using namespace webbridge::testing;

namespace fs = std::filesystem;

TEST_F(JsonpServerTest, OnlyPlainCallbackNamesAreEchoed) {
  InstallMainProgram();
  InstallVersionFile("version64.exe");
  uint16_t port = StartServer();
  ASSERT_NE(port, kNoPort);
  const std::string longest(kMaxCallbackLength, 'a');
  struct Case {
    std::string callback;
    bool echoed;
  } cases[] = {
      {"jQuery1910_17$x.done", true},
      {longest, true},
      {longest + "a", false},
      {"alert(document.cookie);cb", false},
      {"%3Cscript%3E", false},
      {"cb</script>", false},
      {"a-b", false},
  };
  for (const Case& c : cases) {
    std::string body = ReplyBody(Get(port, "/?jsoncallback=" + c.callback));
    if (c.echoed)
      EXPECT_EQ(body, VersionBody(c.callback, kFixtureProductVersion));
    else
      EXPECT_EQ(body, "") << c.callback;
  }
}

TEST_F(JsonpServerTest, VersionIsUnknownUntilTheSuiteIsFoundThenKept) {
  uint16_t port = StartServer();
  ASSERT_NE(port, kNoPort);
  EXPECT_EQ(ReplyBody(Get(port, "/?jsoncallback=cb")),
            VersionBody("cb", "UNKNOW"));

  InstallMainProgram();
  InstallVersionFile("version64.exe");
  EXPECT_EQ(ReplyBody(Get(port, "/?jsoncallback=cb")),
            VersionBody("cb", kFixtureProductVersion));

  InstallVersionFile("plain64.exe");  // looked up once: a later change is not seen
  EXPECT_EQ(ReplyBody(Get(port, "/?jsoncallback=cb")),
            VersionBody("cb", kFixtureProductVersion));
}

TEST_F(JsonpServerTest, MessageStartsTheSuiteWithTheRawTextAndNoShell) {
  InstallMainProgram();
  uint16_t port = StartServer();
  ASSERT_NE(port, kNoPort);
  // Shell syntax that would create a file if any shell saw it.
  const std::string message = "a%20b;$(touch${IFS}pwned)|touch${IFS}pwned2;`touch${IFS}pwned3`";
  std::string reply = Get(port, "/JSONP/Message.php?msg_body=" + message);
  EXPECT_EQ(reply, kEmptyReply);

  std::vector<std::string> args = Recorded(10000);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "FromWeb&" + message);
  server_->Stop();
  for (const char* name : {"pwned", "pwned2", "pwned3"})
    EXPECT_FALSE(fs::exists(fs::path(root_) / name)) << name;
}

TEST_F(JsonpServerTest, EmptyMessageOrOtherPathStartsNothing) {
  InstallMainProgram();
  uint16_t port = StartServer();
  ASSERT_NE(port, kNoPort);
  EXPECT_EQ(ReplyBody(Get(port, "/jsonp/message.php?msg_body=&jsoncallback=cb")).substr(0, 3),
            "cb(");
  EXPECT_EQ(ReplyBody(Get(port, "/jsonp/other.php?msg_body=abc")), "");
  server_->Stop();  // every connection thread, and so every start, is done
  EXPECT_TRUE(Recorded(1000).empty());
}

// A page of another site whose name now resolves to this machine (DNS
// rebinding) must learn nothing and start nothing.
TEST_F(JsonpServerTest, OnlyRequestsNamingThisBridgeAndItsPortAreServed) {
  InstallMainProgram();
  InstallVersionFile("version64.exe");
  uint16_t port = StartServer();
  ASSERT_NE(port, kNoPort);
  const std::string p = std::to_string(port);
  const std::string otherPort = std::to_string(port == kJsonpPorts[0] ? kJsonpPorts[1] : kJsonpPorts[0]);
  struct Case {
    std::string headers;
    bool served;
  } cases[] = {
      {"Host: 127.0.0.1:" + p + "\r\n", true},
      {"Host: localhost:" + p + "\r\n", true},
      {"host:LocalHost:" + p + " \r\n", true},
      {"User-Agent: curl\r\n", true},  // no Host line: no browser sent it
      {"Host: attacker.example:" + p + "\r\n", false},
      {"Host: attacker.example\r\n", false},
      {"Host: 127.0.0.1\r\n", false},  // port 80
      {"Host: localhost\r\n", false},
      {"Host: 127.0.0.1:" + otherPort + "\r\n", false},
      {"Host: localhost.attacker.example:" + p + "\r\n", false},
      {"Host: 127.0.0.1.attacker.example:" + p + "\r\n", false},
      {"Host: \r\n", false},
      {"HOST:attacker.example:" + p + "\r\n", false},
      {"Host: 127.0.0.1:" + p + "\r\nHost: attacker.example:" + p + "\r\n", false},
      {"X-Odd-Line\r\nHost: attacker.example:" + p + "\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const std::string reply = Exchange(port, "GET /?jsoncallback=cb HTTP/1.1\r\n" + c.headers + "\r\n");
    if (c.served)
      EXPECT_EQ(ReplyBody(reply), VersionBody("cb", kFixtureProductVersion));
    else
      EXPECT_EQ(reply, kForbiddenReply);
  }

  // A foreign message starts nothing. The suite records into our working
  // folder, which is moved before a message of ours is sent as the sentinel.
  const fs::path foreignFolder = fs::current_path();
  EXPECT_EQ(Exchange(port, "GET /jsonp/message.php?msg_body=foreign HTTP/1.1\r\nHost: attacker.example:" + p +
                               "\r\n\r\n"),
            kForbiddenReply);
  const fs::path ourFolder = fs::path(root_) / "sentinel";
  fs::create_directories(ourFolder);
  fs::current_path(ourFolder);
  EXPECT_EQ(Get(port, "/jsonp/message.php?msg_body=ours"), kEmptyReply);
  std::vector<std::string> args = RecordedStart(ourFolder, 10000);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "FromWeb&ours");
  EXPECT_TRUE(RecordedStart(foreignFolder, 0).empty());
}

TEST_F(JsonpServerTest, TakenPortsAreSkippedAndNoneLeftEndsTheListener) {
  std::vector<std::unique_ptr<platform::TcpListener>> taken;
  taken.push_back(std::make_unique<platform::TcpListener>());
  ASSERT_TRUE(taken.back()->Listen(59191, 1));
  EXPECT_EQ(StartServer(), 59291);
  EXPECT_EQ(ReplyBody(Get(59291, "/?jsoncallback=cb")).substr(0, 3), "cb(");
  server_->Stop();
  server_.reset();

  for (uint16_t port : {59291, 59391, 59491, 59591}) {
    taken.push_back(std::make_unique<platform::TcpListener>());
    ASSERT_TRUE(taken.back()->Listen(port, 1)) << port;
  }
  server_ = std::make_unique<HttpWatchManager>();
  server_->Start();
  ASSERT_TRUE(server_->TryJoinFor(10000));
  EXPECT_EQ(server_->port(), kNoPort);
}

TEST_F(JsonpServerTest, IdleConnectionsAreClosedAndBounded) {
  ServerLimits limits;
  limits.receiveTimeoutMs = 500;
  limits.maxConnections = 2;
  uint16_t port = StartServer(limits);
  ASSERT_NE(port, kNoPort);

  // Two idle clients hold both connection threads: a third is not served yet.
  platform::TcpConnection idle1 = platform::ConnectLoopback(port);
  platform::TcpConnection idle2 = platform::ConnectLoopback(port);
  ASSERT_TRUE(Eventually([&] { return server_->ServingConnections() == 2; }));
  platform::TcpConnection waiting = platform::ConnectLoopback(port);
  const std::string request = "GET /?jsoncallback=cb HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(waiting.SendAll(request.data(), request.size()));
  char buffer[4096];
  EXPECT_EQ(waiting.Receive(buffer, sizeof buffer, 200), platform::kReceiveTimedOut);

  // Their time-out closes them, and the waiting client is answered.
  EXPECT_EQ(idle1.Receive(buffer, sizeof buffer, 10000), 0);
  EXPECT_EQ(idle2.Receive(buffer, sizeof buffer, 10000), 0);
  int n = waiting.Receive(buffer, sizeof buffer, 10000);
  ASSERT_GT(n, 0);
  EXPECT_EQ(ReplyBody(std::string(buffer, n)).substr(0, 3), "cb(");
}

TEST_F(JsonpServerTest, OnlyOneBufferOfARequestIsReadAndTheRestCannotResetTheReply) {
  uint16_t port = StartServer();
  ASSERT_NE(port, kNoPort);
  // A request whose headers never end within the receive buffer: answered
  // with an empty body and closed in order (no reset), whatever follows.
  std::string request = "GET /?jsoncallback=cb HTTP/1.1\r\nX-Pad: " +
                        std::string(kReceiveBufferSize + 2000, 'x') + "\r\n\r\n";
  EXPECT_EQ(Exchange(port, request), kEmptyReply);

  // The client is still sending when the reply comes.
  platform::TcpConnection c = platform::ConnectLoopback(port);
  ASSERT_TRUE(c.SendAll(request.data(), request.size()));
  char first[1];
  ASSERT_EQ(c.Receive(first, 1, 5000), 1);
  const std::string more(4000, 'y');
  c.SendAll(more.data(), more.size());
  EXPECT_EQ(first[0] + ReadToTheEnd(c), kEmptyReply);
}

TEST_F(JsonpServerTest, ARequestArrivingInPiecesIsAnsweredWhole) {
  InstallMainProgram();
  InstallVersionFile("version64.exe");
  uint16_t port = StartServer();
  ASSERT_NE(port, kNoPort);
  struct Case {
    std::string first, rest;
  } cases[] = {
      {"GET /?jsoncallback=cb HT", "TP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"},
      {"GET /?jsoncallback=cb HTTP/1.1\r\n", "\r\n"},
      {"POST /jsonp/message.php HTTP/1.1\r\nContent-Length: 31\r\n\r\njsoncallback=cb&msg", "_body=pieces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    platform::TcpConnection client = platform::ConnectLoopback(port);
    ASSERT_TRUE(client.SendAll(c.first.data(), c.first.size()));
    // The server holds the first piece before the rest is sent.
    ASSERT_TRUE(Eventually([&] { return server_->ServingConnections() == 1; }));
    // A gap like a slow network's, so the pieces arrive as two receives; no
    // outcome waits on it (the reply is read to the end either way).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(client.SendAll(c.rest.data(), c.rest.size()));
    EXPECT_EQ(ReplyBody(ReadToTheEnd(client)),
              VersionBody("cb", kFixtureProductVersion));
    ASSERT_TRUE(Eventually([&] { return server_->ServingConnections() == 0; }));
  }
  // The message of the request that came in pieces reached the suite.
  std::vector<std::string> args = Recorded(10000);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "FromWeb&pieces");
}

}  // namespace
}  // namespace webbridge

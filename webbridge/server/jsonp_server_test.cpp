// The JSONP server in this process, on its real ports, with a suite installed
// in a machine root of the test's own: a recorder program stands in for the
// suite's main program, and curl and raw sockets are the browsers.
#include "webbridge/server/jsonp_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/tcp_socket.h"
#include "platform/testing/eventually.h"
#include "platform/testing/run_program.h"
#include "platform/testdata/temp_machine_root.h"
#include "webbridge/server/jsonp_reply.h"

namespace webbridge {
namespace {

using platform::testing::Eventually;

namespace fs = std::filesystem;
namespace registry = platform::registry;

constexpr char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{657F323A-E812-4982-80BA-6E2A70E4D7AA}_is1";
constexpr char kEmptyReply[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html;charset=utf-8\r\n"
    "Connection: Keep-Alive\r\n\r\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string FindOnPath(const std::string& name) {
  std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
  return {};
}


// Reads until the server closes (or timeoutMs passes); a reset instead of an
// orderly close is marked.
std::string ReadToTheEnd(platform::TcpConnection& c, int timeoutMs = 5000) {
  std::string reply;
  char buffer[4096];
  for (;;) {
    int n = c.Receive(buffer, sizeof buffer, timeoutMs);
    if (n == platform::kReceiveTimedOut) return reply + "<still open>";
    if (n < 0) return reply + "<reset>";
    if (n == 0) return reply;
    reply.append(buffer, n);
  }
}

// Sends `request` and reads the answer to the end.
std::string Exchange(uint16_t port, const std::string& request) {
  platform::TcpConnection c = platform::ConnectLoopback(port);
  if (!c.valid() || !c.SendAll(request.data(), request.size())) return "<no connection>";
  return ReadToTheEnd(c);
}

std::string Get(uint16_t port, const std::string& target) {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

std::string ReplyBody(const std::string& reply) {
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "<no header end>" : reply.substr(end + 4);
}

class JsonpServerTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    suiteDir_ = fs::path(root_) / "Program Files" / "Zu ZE Zivud";
    fs::create_directories(suiteDir_);
    ASSERT_TRUE(registry::CreateKey(registry::Hive::LocalMachine, kUninstallKey));
    ASSERT_TRUE(registry::WriteString(registry::Hive::LocalMachine, kUninstallKey,
                                      "InstallLocation", suiteDir_.string() + "/"));
    // The stand-in records its arguments in its working folder, which is ours.
    fs::current_path(root_);
  }
  void TearDown() override {
    if (server_) server_->Stop();
    server_.reset();
    fs::current_path(fs::temp_directory_path());
    TempMachineRoot::TearDown();
  }

  void InstallMainProgram() {
    fs::copy_file(PROC_ECHO, suiteDir_ / "DoRevide.exe", fs::copy_options::overwrite_existing);
  }
  void InstallVersionFile(const std::string& version) {
    fs::path file = suiteDir_ / "Zu ZE Zivud.exe";
    fs::copy_file(PROC_ECHO, file, fs::copy_options::overwrite_existing);
    std::string error;
    ASSERT_EQ(platform::testing::RunProgram(STAMP_VERSION, {file.string(), "1.0.0.0", version}, &error), 0) << error;
  }

  // Starts a server and waits until it listens; its port.
  uint16_t StartServer(const ServerLimits& limits = {}) {
    server_ = std::make_unique<HttpWatchManager>(limits);
    server_->Start();
    for (int i = 0; i < 500 && server_->port() == kNoPort; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server_->port();
  }

  // The recorder's argv (argv[0] first), once it appears within timeoutMs.
  std::vector<std::string> Recorded(int timeoutMs) {
    fs::path out = fs::path(root_) / "proc_echo.out";
    for (int waited = 0; !fs::exists(out) && waited < timeoutMs; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> args;
    std::string bytes = ReadFile(out);
    for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos;
         start = end + 1)
      args.push_back(bytes.substr(start, end - start));
    return args;
  }

  fs::path suiteDir_;
  std::unique_ptr<HttpWatchManager> server_;
};

TEST_F(JsonpServerTest, CurlGetsTheExactReplyWithTheSuiteVersion) {
  InstallMainProgram();
  InstallVersionFile("3.1.0.12");
  uint16_t port = StartServer();
  ASSERT_EQ(port, 59191);
  std::string curl = FindOnPath("curl");
  ASSERT_FALSE(curl.empty()) << "curl is needed";

  fs::path out = fs::path(root_) / "curl.out";
  using platform::testing::RunProgram;
  ASSERT_EQ(RunProgram(curl, {"-s", "-i", "-o", out.string(), "http://127.0.0.1:59191/?jsoncallback=cb&_=1700000000"}), 0);
  EXPECT_EQ(ReadFile(out),
            "HTTP/1.1 200 OK\r\nContent-Length: 51\r\nContent-Type: text/html;charset=utf-8\r\n"
            "Connection: Keep-Alive\r\n\r\n"
            "cb({\"name\":\"DoRevide V3\",\"version\":\"3.1.0.12\"})\r\n\r\n");

  ASSERT_EQ(RunProgram(curl, {"-s", "-i", "-o", out.string(), "http://127.0.0.1:59191/other"}), 0);
  EXPECT_EQ(ReadFile(out), kEmptyReply);
}

TEST_F(JsonpServerTest, OnlyPlainCallbackNamesAreEchoed) {
  InstallMainProgram();
  InstallVersionFile("3.1.0.12");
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
      EXPECT_EQ(body, c.callback + "({\"name\":\"DoRevide V3\",\"version\":\"3.1.0.12\"})\r\n\r\n");
    else
      EXPECT_EQ(body, "") << c.callback;
  }
}

TEST_F(JsonpServerTest, VersionIsUnknownUntilTheSuiteIsFoundThenKept) {
  uint16_t port = StartServer();
  ASSERT_NE(port, kNoPort);
  EXPECT_EQ(ReplyBody(Get(port, "/?jsoncallback=cb")),
            "cb({\"name\":\"DoRevide V3\",\"version\":\"UNKNOW\"})\r\n\r\n");

  InstallMainProgram();
  InstallVersionFile("3.1.0.12");
  EXPECT_EQ(ReplyBody(Get(port, "/?jsoncallback=cb")),
            "cb({\"name\":\"DoRevide V3\",\"version\":\"3.1.0.12\"})\r\n\r\n");

  InstallVersionFile("4.0.0.1");  // looked up once: a later change is not seen
  EXPECT_EQ(ReplyBody(Get(port, "/?jsoncallback=cb")),
            "cb({\"name\":\"DoRevide V3\",\"version\":\"3.1.0.12\"})\r\n\r\n");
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

TEST_F(JsonpServerTest, ListensOnLoopbackOnly) {
  uint16_t port = StartServer();
  ASSERT_NE(port, kNoPort);
  // Local address and state of every IPv4 socket; 0A is LISTEN.
  std::ifstream table("/proc/net/tcp");
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, ":%04X", port);
  std::string line, listening;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == portHex)
      listening += local + " ";
  }
  EXPECT_EQ(listening, "0100007F" + std::string(portHex) + " ");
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
  InstallVersionFile("3.1.0.12");
  uint16_t port = StartServer();
  ASSERT_NE(port, kNoPort);
  struct Case {
    std::string first, rest;
  } cases[] = {
      {"GET /?jsoncallback=cb HT", "TP/1.1\r\nHost: x\r\n\r\n"},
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
              "cb({\"name\":\"DoRevide V3\",\"version\":\"3.1.0.12\"})\r\n\r\n");
    ASSERT_TRUE(Eventually([&] { return server_->ServingConnections() == 0; }));
  }
  // The message of the request that came in pieces reached the suite.
  std::vector<std::string> args = Recorded(10000);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], "FromWeb&pieces");
}

}  // namespace
}  // namespace webbridge

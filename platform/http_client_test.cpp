/*
 * Tests both back ends through HttpGetText and HttpPostForm against local servers. CannedServer is
 * a loopback thread that answers each request target with a fixed reply and records every raw
 * request. The TlsPeers fixture provides https listeners under a test authority. Proxy variables
 * are scoped in each test: the plain tests unset them, and the proxy tests point them at a
 * CannedServer. The checks cover line joining, the size bound, redirect rules, form headers,
 * refused connections, absolute-form proxy requests, CONNECT tunnels and certificate refusals.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text/http_head.h"
#include "platform/http_client_text.h"
#include "platform/proxy.h"
#include "platform/tcp_socket.h"
#include "platform/testing/environment.h"
#include "platform/testing/free_port.h"
#include "platform/testing/tls_peers.h"
#include "platform/tls_session.h"

namespace platform {
namespace {

// A loopback server that answers each path with a canned reply and keeps
// the requests it was sent, one connection per request.
class CannedServer {
 public:
  // A backlog of 8. With no free port or a failed Listen, no thread starts, running() is false,
  // and each test asserts on that.
  explicit CannedServer(std::map<std::string, std::string> replies) : replies_(std::move(replies)) {
    port_ = platform::testing::FreeLoopbackPort();
    if (port_ != 0 && listener_.Listen(port_, 8)) thread_ = std::thread([this] { Serve(); });
  }
  // Shutdown must come before join: it is what ends the blocking Accept in Serve, so that the
  // thread can return.
  ~CannedServer() {
    listener_.Shutdown();
    if (thread_.joinable()) thread_.join();
  }
  bool running() const { return thread_.joinable(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, because Serve appends from its own thread.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Each accepted connection gets one request read and one reply sent. The loop ends only when
  // Accept yields an invalid connection.
  void Serve() {
    for (;;) {
      TcpConnection connection = listener_.Accept();
      if (!connection.valid()) return;
      const std::string request = ReadRequest(connection);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      // "GET /path HTTP/1.1" or, through a proxy, "GET http://host/path HTTP/1.1".
      const size_t start = request.find(' ') + 1;
      std::string target = request.substr(start, request.find(' ', start) - start);
      // Clients differ in naming the default port in an absolute form.
      if (const size_t port = target.find(":80/"); target.starts_with("http://") && port != std::string::npos) {
        target.erase(port, 3);
      }
      auto reply = replies_.find(target);
      // An unknown target gets a 500 with an empty body, so a wrong path shows up as a failure
      // instead of a hang.
      const std::string answer = reply != replies_.end() ? reply->second : "HTTP/1.1 500 Unknown\r\nContent-Length: 0\r\n\r\n";
      connection.SendAll(answer.data(), answer.size());
    }
  }
  // Reads until the head is complete and then until Content-Length more bytes are held. Example: a
  // 120-byte head with Content-Length 3 stops at 123 bytes. A closed connection or a receive
  // timeout stops early with whatever arrived.
  static std::string ReadRequest(TcpConnection& connection) {
    std::string request;
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    std::size_t length = 0;
    while (headEnd == std::string::npos || request.size() < headEnd + length) {
      const int n = connection.Receive(buffer, sizeof buffer, 5000);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
      // The head is parsed only until its end is known; after that the loop just waits for the
      // body.
      if (headEnd != std::string::npos) continue;
      const str::HttpHeadReader head(request);
      headEnd = head.end();
      if (const auto field = head.Field("Content-Length")) length = std::stoul(std::string(*field));
    }
    return request;
  }

  std::map<std::string, std::string> replies_;
  TcpListener listener_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Connection: close keeps clients from reusing the connection, since Serve handles one request per
// connection. `extra` must end each header with CRLF.
std::string Reply(const std::string& statusLine, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "Connection: close\r\n\r\n" + body;
}

// "/text" holds "a\nb\r\nc", which becomes three CRLF lines. "/whole" grows by 2 because its
// single unterminated line gets a CRLF. "/longer" is one byte over the bound, so nothing comes
// back.
TEST(HttpClientTest, GetFollowsRedirectsKeepsErrorBodiesAndEndsEveryLineWithCrLf) {
  CannedServer server({
      {"/text", Reply("200 OK", "a\nb\r\nc")},
      {"/moved", Reply("301 Moved", "", "Location: /text\r\n")},
      {"/missing", Reply("404 Not Found", "gone\n")},
      {"/q?x=%41%20b", Reply("200 OK", "asked")},
      {"/whole", Reply("200 OK", std::string(http_text::kMaxAnswerBytes, 'x'))},
      {"/longer", Reply("200 OK", std::string(http_text::kMaxAnswerBytes + 1, 'x'))},
  });
  ASSERT_TRUE(server.running());
  // With http_proxy unset for the scope, requests go straight to the loopback server.
  platform::testing::ScopedEnvironment noProxy("http_proxy", std::nullopt);
  const std::string base = "http://" + server.host();
  EXPECT_EQ(HttpGetText(base + "/text"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(HttpGetText(base + "/moved"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(HttpGetText(base + "/missing"), "gone\r\n");
  EXPECT_EQ(HttpGetText(base + "/q?x=%41%20b"), "asked\r\n") << "the address goes as given";
  // An answer is held up to its bound and refused whole beyond it.
  EXPECT_EQ(HttpGetText(base + "/whole").size(), http_text::kMaxAnswerBytes + 2);
  EXPECT_EQ(HttpGetText(base + "/longer"), "");
}

TEST(HttpClientTest, PostSendsTheFormWithTheAgentAndReportsStatusOrWhyNothingCameBack) {
  CannedServer server({
      {"/feedback", Reply("200 OK", "thanks")},
      {"/elsewhere", Reply("302 Found", "", "Location: /feedback\r\n")},
  });
  ASSERT_TRUE(server.running());
  platform::testing::ScopedEnvironment noProxy("http_proxy", std::nullopt);
  // The body goes out byte for byte: "%E4" is neither decoded nor escaped again.
  HttpPostResult result = HttpPostForm("http://" + server.host() + "/feedback", "a=1&b=%E4", "Feedback Agent");
  EXPECT_TRUE(result.transferred) << result.error;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "thanks\r\n");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_TRUE(request.starts_with("POST /feedback HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: Feedback Agent\r\n"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\na=1&b=%E4")) << request;

  result = HttpPostForm("http://" + server.host() + "/elsewhere", "a=1", "Feedback Agent");
  EXPECT_TRUE(result.transferred);
  // A 302 status with a count of exactly 2 shows that the Location was not followed.
  EXPECT_EQ(result.status, 302) << "a post is not sent on to another address";
  EXPECT_EQ(server.requests().size(), 2u);

  // A port reported free but never listened on, so the connection is refused. Both calls must then
  // give an empty answer and a reason.
  const uint16_t absent = platform::testing::FreeLoopbackPort();
  ASSERT_NE(absent, 0);
  const std::string nowhere = "127.0.0.1:" + std::to_string(absent);
  result = HttpPostForm("http://" + nowhere + "/feedback", "a=1", "Feedback Agent");
  EXPECT_FALSE(result.transferred);
  EXPECT_FALSE(result.error.empty());
  std::string error;
  EXPECT_EQ(HttpGetText("http://" + nowhere + "/text", &error), "");
  EXPECT_FALSE(error.empty());
}

TEST(HttpClientTest, RequestsGoThroughTheProxyInAbsoluteForm) {
  // The key is the absolute-form target. The host is under the reserved .invalid domain, so an
  // answer can only come through the proxy.
  CannedServer proxy({{"http://update.example.invalid/check?v=1", Reply("200 OK", "via proxy")}});
  ASSERT_TRUE(proxy.running());
  platform::testing::ScopedEnvironment variable("http_proxy", "http://" + proxy.host());
  // no_proxy is unset so that no bypass rule exempts the host.
  platform::testing::ScopedEnvironment bypass("no_proxy", std::nullopt);
  EXPECT_EQ(HttpGetText("http://update.example.invalid/check?v=1"), "via proxy\r\n");
  ASSERT_EQ(proxy.requests().size(), 1u);
  const std::string request = proxy.requests()[0];
  EXPECT_TRUE(request.starts_with("GET http://update.example.invalid")) << request;
  EXPECT_NE(request.find("/check?v=1 HTTP/1.1\r\n"), std::string::npos) << request;
}

// https against the run's peers (nginx with a test authority, trusted here
// by SSL_CERT_FILE and on Windows by the fixture's root store).
class HttpsClientTest : public ::testing::Test {
 protected:
  // Stops each test here when the peers could not be started.
  void SetUp() override { ASSERT_EQ(peers_.error(), ""); }

  testing::TlsPeers peers_;
  // Members initialise in declaration order, so peers_ exists before trust_ reads its authority
  // file.
  testing::ScopedEnvironment trust_{"SSL_CERT_FILE", peers_.authorityFile()};
  testing::ScopedEnvironment noProxy_{"https_proxy", std::nullopt};
  testing::ScopedEnvironment noPlainProxy_{"http_proxy", std::nullopt};
};

TEST_F(HttpsClientTest, AVerifiedServerAnswersAndAnHttpAddressMayMoveToHttps) {
  using Listener = testing::TlsPeers::Listener;
  const std::string name = testing::TlsPeers::UniqueName("check");
  peers_.Serve(name, "a\nb\n");
  std::string error;
  EXPECT_EQ(HttpGetText(peers_.Url(Listener::Https, "/files/" + name), &error), "a\r\nb\r\n") << error;
  // The /tohttps/ path on the plain listener redirects to https, which a GET may follow.
  EXPECT_EQ(HttpGetText(peers_.Url(Listener::Http, "/tohttps/" + name), &error), "a\r\nb\r\n") << error;
  const std::string report = "/upgrade/" + testing::TlsPeers::UniqueName("report");
  HttpPostResult posted = HttpPostForm(peers_.Url(Listener::Https, report), "a=1", "Feedback Agent");
  EXPECT_TRUE(posted.transferred) << posted.error;
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, "received\r\n");
  // The server's log shows the POST arrived on the https listener.
  ASSERT_TRUE(peers_.LoggedUpToNow());
  const auto logged = peers_.Requests(report);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method, "POST");
  EXPECT_EQ(logged[0].port, peers_.Port(Listener::Https));
}

TEST_F(HttpsClientTest, AnUntrustedOrMisnamedServerOrARedirectToHttpGivesNothingAndSaysWhy) {
  using Listener = testing::TlsPeers::Listener;
  const std::string name = testing::TlsPeers::UniqueName("refused");
  peers_.Serve(name, "must not arrive\n");
  // Each case gives a listener, a path prefix and the expected start of the error. The /downgrade/
  // path on the https listener redirects to plain http.
  struct Case {
    Listener listener;
    const char* path;
    std::string error;  // the start of it
  } cases[] = {
      {Listener::Untrusted, "/files/", "the certificate of localhost is not trusted: "},
      {Listener::OtherName, "/files/", tls::WrongHostText("localhost")},
      {Listener::Https, "/downgrade/", "the https address was redirected to another scheme"},
  };
  for (const Case& c : cases) {
    const std::string url = peers_.Url(c.listener, c.path + name);
    SCOPED_TRACE(url);
    std::string error;
    EXPECT_EQ(HttpGetText(url, &error), "");
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    HttpPostResult posted = HttpPostForm(url, "a=1", "Feedback Agent");
    // A POST does not follow redirects, so the downgrade case returns the 301 itself instead of an
    // error.
    if (c.listener == Listener::Https) {
      EXPECT_EQ(posted.status, 301) << "a post follows no redirect";
    } else {
      EXPECT_FALSE(posted.transferred);
      EXPECT_TRUE(posted.error.starts_with(c.error)) << posted.error;
    }
  }
  ASSERT_TRUE(peers_.LoggedUpToNow());
  // Each logged request for this name must have avoided the plain http port and must not have been
  // served with 200.
  for (const auto& line : peers_.Requests(name)) {
    EXPECT_NE(line.port, peers_.Port(Listener::Http)) << "nothing went over plain http";
    EXPECT_NE(line.status, 200) << line.uri;
  }
}

// Through a proxy an https request travels in a CONNECT tunnel, never as
// plain text to the proxy.
TEST_F(HttpsClientTest, ThroughAProxyHttpsAsksForATunnel) {
  // With no replies, the CONNECT gets the 500, the tunnel fails and the GET returns nothing; only
  // the request line matters.
  CannedServer proxy({});
  ASSERT_TRUE(proxy.running());
  testing::ScopedEnvironment variable("https_proxy", "http://" + proxy.host());
  testing::ScopedEnvironment bypass("no_proxy", std::nullopt);
  std::string error;
  // The CONNECT target must keep the explicit port 8443.
  EXPECT_EQ(HttpGetText("https://update.example.invalid:8443/check?v=1", &error), "");
  EXPECT_FALSE(error.empty());
  ASSERT_FALSE(proxy.requests().empty());
  EXPECT_TRUE(proxy.requests()[0].starts_with("CONNECT update.example.invalid:8443 HTTP/1.1\r\n"))
      << proxy.requests()[0];
}

}  // namespace
}  // namespace platform

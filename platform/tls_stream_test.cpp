// TLS over the layer's TCP against nginx with a test authority (the run's
// https peers): a verified exchange, and every way a handshake is refused.
#include "platform/tls_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/tcp_client.h"
#include "platform/testing/environment.h"
#include "platform/testing/free_port.h"
#include "platform/testing/tls_peers.h"

namespace platform {
namespace {

using Listener = testing::TlsPeers::Listener;

// peers_ is declared before trustFile_ because trustFile_ is built from peers_.authorityFile(),
// and members are built in declaration order. SetUp stops a test when the peers did not start.
class TlsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(peers_.error(), ""); }

  static TlsStream Open(uint16_t port, const std::string& host, TlsError* error, int timeoutMs = 5000,
                        const std::atomic<int>* stop = nullptr) {
    ConnectOutcome outcome;
    TcpConnection tcp = ConnectTcp("127.0.0.1", port, 5000, nullptr, &outcome);
    EXPECT_EQ(outcome, ConnectOutcome::Connected);
    return TlsStream::Connect(std::move(tcp), host, timeoutMs, stop, error);
  }

  // The whole answer to a GET of `path`, read in small pieces so that one
  // record serves several receives.
  static std::string Get(TlsStream& stream, const std::string& path) {
    // With "Connection: close" the server ends the stream, so the loop below stops at a Receive of
    // 0.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    EXPECT_TRUE(stream.SendAll(request.data(), request.size()));
    std::string answer;
    char piece[1000];
    // 1000-byte pieces are smaller than a record, so each record is handed out over several
    // receives.
    for (int n; (n = stream.Receive(piece, sizeof piece, 5000)) > 0;) answer.append(piece, static_cast<size_t>(n));
    return answer;
  }

  testing::TlsPeers peers_;
  // Trusted here by the variable; on Windows the fixture put the authority
  // in the system's root store.
  testing::ScopedEnvironment trustFile_{"SSL_CERT_FILE", peers_.authorityFile()};
  // Clearing SSL_CERT_DIR leaves the file as the only source of trust.
  testing::ScopedEnvironment trustFolder_{"SSL_CERT_DIR", std::nullopt};
};

TEST_F(TlsStreamTest, AVerifiedServerAnswersWholeThroughTheStream) {
  std::string body;
  // The body is over 100000 bytes, so it needs several records of at most 16 KiB each.
  for (size_t i = 0; body.size() < 100000; ++i) body += std::to_string(i) + ",";
  const std::string name = testing::TlsPeers::UniqueName("stream");
  peers_.Serve(name, body);
  struct Case {
    const char* host;
    bool byFolder;  // trusted through SSL_CERT_DIR instead of SSL_CERT_FILE
  } cases[] = {
      {"localhost", false},
      {"127.0.0.1", false},
#ifndef _WIN32
      {"localhost", true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.byFolder ? " (SSL_CERT_DIR)" : ""));
    // These overrides are set only for the folder case and are undone at the end of each pass.
    std::optional<testing::ScopedEnvironment> file, folder;
    if (c.byFolder) {
      file.emplace("SSL_CERT_FILE", std::nullopt);
      folder.emplace("SSL_CERT_DIR", peers_.authorityFolder());
    }
    TlsError error;
    TlsStream stream = Open(peers_.Port(Listener::Https), c.host, &error);
    ASSERT_TRUE(stream.valid()) << error.text;
    EXPECT_EQ(error.failure, TlsFailure::None);
    const std::string answer = Get(stream, "/files/" + name);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 200);
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + body)) << answer.size();
    stream.Close();
    EXPECT_FALSE(stream.valid());
  }
}

TEST_F(TlsStreamTest, ARefusedHandshakeSaysWhyAndLeavesNoStream) {
  // Accepted by the system, never answered.
  TcpListener silent;
  // A backlog of 4 lets the system complete the connection even though nothing ever accepts or
  // answers it.
  ASSERT_TRUE(silent.Listen(testing::FreeLoopbackPort(), 4));
  // Already non-zero, so Connect stops at its first wait, after sending its opening flight.
  std::atomic<int> stopped{1};
  struct Case {
    const char* name;
    uint16_t port;
    const char* host;
    const std::atomic<int>* stop;
    TlsFailure failure;
    std::string text;  // the start of it
  } cases[] = {
      {"untrusted", peers_.Port(Listener::Untrusted), "localhost", nullptr, TlsFailure::Untrusted,
       "the certificate of localhost is not trusted: "},
      {"another name", peers_.Port(Listener::OtherName), "localhost", nullptr, TlsFailure::WrongHost,
       "the certificate is not valid for the host name localhost"},
      {"an address it does not name", peers_.Port(Listener::OtherName), "127.0.0.1", nullptr, TlsFailure::WrongHost,
       "the certificate is not valid for the host name 127.0.0.1"},
      {"plain http", peers_.Port(Listener::Http), "localhost", nullptr, TlsFailure::Handshake, ""},
      {"silent", silent.port(), "localhost", nullptr, TlsFailure::TimedOut, "no TLS handshake within"},
      {"stopped", peers_.Port(Listener::Https), "localhost", &stopped, TlsFailure::Stopped, "stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsError error;
    // A 1000 ms timeout keeps the silent case to about one second.
    TlsStream stream = Open(c.port, c.host, &error, 1000, c.stop);
    EXPECT_FALSE(stream.valid());
    EXPECT_EQ(error.failure, c.failure) << error.text;
    // An empty expected prefix matches any text, so the plain http case checks only the kind of
    // failure. The next line still requires some text.
    EXPECT_TRUE(error.text.starts_with(c.text)) << error.text;
    EXPECT_FALSE(error.text.empty());
    char byte;
    // An invalid stream refuses both reading and writing.
    EXPECT_EQ(stream.Receive(&byte, 1, 10), -1);
    EXPECT_FALSE(stream.SendAll("x", 1));
  }
}

}  // namespace
}  // namespace platform

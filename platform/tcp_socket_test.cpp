/*
 * Exercises TcpConnection, TcpListener and ConnectTcp over real loopback sockets. The Listening
 * fixture builds a listener on a free port; Connected adds a client and the server's accepted end.
 * A port of 0 marks a fixture that could not be set up, which the tests assert on first. Blocking
 * calls that might hang run under std::async and are bounded with wait_for.
 */
#include "platform/tcp_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/tcp_client.h"
#include "platform/testing/free_port.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

struct Listening {
  TcpListener listener;
  uint16_t port = 0;
  Listening() {
    port = platform::testing::FreeLoopbackPort();
    // A port taken by another socket between the lookup and Listen also turns into port 0.
    if (port != 0 && !listener.Listen(port, 8)) port = 0;
  }
};

// A listener, a client connected to it and the server's end of that connection.
struct Connected : Listening {
  TcpConnection client;
  TcpConnection accepted;
  Connected() {
    if (port != 0) client = ConnectLoopback(port);
    // ConnectLoopback completes once the listener's backlog queues the connection, so Accept can
    // be called afterwards on the same thread.
    if (client.valid()) accepted = listener.Accept();
  }
};

std::string ReceiveText(TcpConnection& connection, size_t size) {
  std::string text;
  char buffer[256];
  // One Receive may return only part of the bytes. This keeps reading until it has size bytes, and
  // stops early on end of stream, time-out or error (n <= 0) with what it has.
  while (text.size() < size) {
    const int n = connection.Receive(buffer, sizeof buffer, 5000);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

TEST(TcpSocketTest, BytesTravelBothWaysAndTheEndsAreTold) {
  Connected pair;
  ASSERT_TRUE(pair.accepted.valid());
  TcpConnection& client = pair.client;
  TcpConnection& accepted = pair.accepted;

  char buffer[16];
  // Nothing has been sent yet, so a 50 ms wait ends in a time-out rather than 0 or -1.
  EXPECT_EQ(accepted.Receive(buffer, sizeof buffer, 50), kReceiveTimedOut);
  ASSERT_TRUE(client.SendAll("GET / HTTP/1.1\r\n\r\n", 18));
  EXPECT_EQ(ReceiveText(accepted, 18), "GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(accepted.SendAll("ok", 2));
  EXPECT_EQ(ReceiveText(client, 2), "ok");

  // The peer's close is the end of the stream; sending to it then fails
  // with an error, not a signal that ends the process.
  accepted.Close();
  EXPECT_EQ(client.Receive(buffer, sizeof buffer, 5000), 0);
  const std::string block(64 * 1024, 'x');
  int error = 0;
  bool failed = false;
  // The first sends may still land in local buffers; up to 100 blocks of 64 KiB, 6.4 MiB in all,
  // give the closed peer time to show up as a failed send.
  for (int i = 0; i < 100 && !failed; ++i) failed = !client.SendAll(block.data(), block.size(), &error);
  EXPECT_TRUE(failed);
  EXPECT_NE(error, 0);

  TcpConnection none;
  EXPECT_EQ(none.Receive(buffer, sizeof buffer, 0, &error), -1);
  EXPECT_FALSE(none.SendAll("x", 1));
}

TEST(TcpSocketTest, ASendToAPeerThatStoppedReadingFailsAfterTheSendTimeout) {
  Connected pair;
  ASSERT_TRUE(pair.accepted.valid());
  TcpConnection& client = pair.client;
  TcpConnection& accepted = pair.accepted;
  ASSERT_TRUE(accepted.SetSendTimeout(200));

  // More than any loopback buffers hold; the client reads none of it.
  auto send = std::async(std::launch::async, [&] {
    const std::string block(1024 * 1024, 'x');
    int error = 0;
    // 256 blocks of 1 MiB, 256 MiB in all, which the 200 ms send time-out must cut short.
    for (int i = 0; i < 256; ++i)
      if (!accepted.SendAll(block.data(), block.size(), &error)) return error;
    return 0;
  });
  const bool ended = send.wait_for(30s) == std::future_status::ready;
  if (!ended) {
    // Frees the sender so the failure is reported, not hung on.
    client.Close();
    accepted.Shutdown();
  }
  ASSERT_TRUE(ended) << "the send waited on past its time-out";
  EXPECT_NE(send.get(), 0);
  EXPECT_FALSE(TcpConnection().SetSendTimeout(200));
}

TEST(TcpSocketTest, APortThatIsListenedOnIsRefusedAndFreeAgainOnceTheListenerIsGone) {
  // Held by pointer so the listener can be destroyed part way through the test.
  auto server = std::make_unique<Listening>();
  ASSERT_NE(server->port, 0);
  const uint16_t port = server->port;
  {
    // A connection closed by the server first leaves the port in TIME_WAIT.
    TcpConnection client = ConnectLoopback(port);
    TcpConnection accepted = server->listener.Accept();
    ASSERT_TRUE(accepted.valid());
    accepted.Close();
    char buffer[4];
    EXPECT_EQ(client.Receive(buffer, sizeof buffer, 5000), 0);
  }
  TcpListener second;
  int error = 0;
  // The port is still listened on, so a second listener is refused whatever reuse option the
  // platform sets.
  EXPECT_FALSE(second.Listen(port, 8, &error));
  EXPECT_NE(error, 0);
  EXPECT_FALSE(second.listening());
  EXPECT_FALSE(server->listener.Listen(port, 8)) << "listens once";

  server.reset();
  // With the first listener gone, the TIME_WAIT left by the closed connection does not stop a new
  // listen.
  EXPECT_TRUE(second.Listen(port, 8, &error)) << "error " << error;
  EXPECT_EQ(second.port(), port);
  EXPECT_TRUE(ConnectLoopback(port).valid());
}

TEST(TcpSocketTest, PortZeroTakesAFreePortAndTellsWhich) {
  TcpListener first, second;
  ASSERT_TRUE(first.Listen(0, 8));
  ASSERT_TRUE(second.Listen(0, 8));
  EXPECT_NE(first.port(), 0);
  EXPECT_NE(first.port(), second.port());
  TcpConnection client = ConnectLoopback(first.port());
  ASSERT_TRUE(client.valid());
  TcpConnection accepted = first.Accept();
  ASSERT_TRUE(accepted.valid());
  ASSERT_TRUE(client.SendAll("hi", 2));
  EXPECT_EQ(ReceiveText(accepted, 2), "hi");
}

TEST(TcpSocketTest, ShutdownEndsWaitsOnOtherThreads) {
  Connected pair;
  ASSERT_TRUE(pair.accepted.valid());
  TcpConnection& accepted = pair.accepted;
  Listening& server = pair;

  auto receive = std::async(std::launch::async, [&] {
    char buffer[8];
    return accepted.Receive(buffer, sizeof buffer, -1);
  });
  // Receive with timeoutMs -1 is still blocked after 100 ms, so only Shutdown can end it.
  EXPECT_EQ(receive.wait_for(100ms), std::future_status::timeout) << "nothing was sent";
  accepted.Shutdown();
  ASSERT_EQ(receive.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(receive.get(), 0);

  auto accept = std::async(std::launch::async, [&] {
    int error = 0;
    return server.listener.Accept(&error).valid();
  });
  EXPECT_EQ(accept.wait_for(100ms), std::future_status::timeout) << "nobody connected";
  server.listener.Shutdown();
  ASSERT_EQ(accept.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(accept.get());
  EXPECT_FALSE(server.listener.Accept().valid()) << "every later accept fails";
}

TEST(TcpClientTest, ConnectsGivesUpOnAnAbsentPeerAndStopsOnRequest) {
  Listening server;
  ASSERT_NE(server.port, 0);
  ConnectOutcome outcome{};
  TcpConnection connected = ConnectTcp("127.0.0.1", server.port, 5000, nullptr, &outcome);
  EXPECT_EQ(outcome, ConnectOutcome::Connected);
  ASSERT_TRUE(connected.valid());
  TcpConnection accepted = server.listener.Accept();
  ASSERT_TRUE(connected.SendAll("hi", 2));
  EXPECT_EQ(ReceiveText(accepted, 2), "hi");

  const std::atomic<int> stop{1};
  // The stop flag is already set, so WaitForConnect returns Stopped at its first check, before any
  // wait slice.
  EXPECT_FALSE(ConnectTcp("127.0.0.1", server.port, 5000, &stop, &outcome).valid());
  EXPECT_EQ(outcome, ConnectOutcome::Stopped);

  const uint16_t absent = platform::testing::FreeLoopbackPort();
  ASSERT_NE(absent, 0);
  // Nothing is expected to listen on this port, so the connect is refused, which ConnectTcp
  // reports as TimedOut.
  EXPECT_FALSE(ConnectTcp("127.0.0.1", absent, 1000, nullptr, &outcome).valid());
  EXPECT_EQ(outcome, ConnectOutcome::TimedOut);
}

}  // namespace
}  // namespace platform

/*
 * Checks that HtmlView reads nothing from the network. A page whose style sheet, image and frame
 * all point at a loopback listener is shown, and navigating to a remote URL must leave the shown
 * page in place. The test then makes its own connection and accepts exactly one. Because a
 * listener queues connections in arrival order, the peer port of the accepted connection equals
 * the sentinel's only if the view never connected. OwnedSocket closes every socket when the test
 * returns, including early ASSERT returns.
 */
#include "platform/html_view.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_io.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/window_test_support.h"

// After the layer's headers: the system's macros would rename their names.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { ::closesocket(s); }
using AddressLength = int;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSocket(Socket s) { ::close(s); }
using AddressLength = socklen_t;
#endif

// One owner per socket of the test.
struct OwnedSocket {
  Socket s = kNoSocket;
  explicit OwnedSocket(Socket value) : s(value) {}
  ~OwnedSocket() {
    if (s != kNoSocket) CloseSocket(s);
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
};

// Port 0 lets the system choose a free port. Port and address are stored in network byte order.
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Answers 0 when the address cannot be read, which the test treats as a failed listener.
std::uint16_t LocalPort(Socket s) {
  sockaddr_in a{};
  AddressLength length = sizeof a;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  return ntohs(a.sin_port);
}

// A loopback listener that sees whether anything connected to it.
struct Listener {
  // The member socket exists before the constructor body binds it.
  OwnedSocket socket{::socket(AF_INET, SOCK_STREAM, 0)};
  std::uint16_t port = 0;
  Listener() {
    sockaddr_in a = Loopback(0);
    // When bind or listen fails, port stays 0, so the test's check for a nonzero port stops it.
    if (::bind(socket.s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(socket.s, 8) != 0) return;
    port = LocalPort(socket.s);
  }
};

TEST(HtmlView, ReadsNothingFromTheNetwork) {
  testing::EnsureApplication();
#ifdef _WIN32
  WSADATA wsa;
  // On Windows, Winsock must be started before any socket is created.
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
#endif
  Listener server;
  ASSERT_NE(server.port, 0);
  const std::string remote = "http://127.0.0.1:" + std::to_string(server.port);
  testing::TempFolder folder("lt-html-net");
  const std::string page = (folder.path() / "page.html").string();
  ASSERT_TRUE(WriteFileAtomically(page, "<html><head><link rel=\"stylesheet\" href=\"" + remote +
                                            "/s.css\"></head><body><p>shown</p><img src=\"" + remote +
                                            "/a.png\"><iframe src=\"" + remote + "/frame\"></iframe></body></html>"));
  // A null parent makes the view a top-level window, with no dialog needed.
  HtmlView view(nullptr, {0, 0, 300, 200}, 7);
  view.Navigate(page);
  // Finding the text means the page was laid out, which is also when its remote resources would
  // have been requested.
  EXPECT_NE(view.text().find(L"shown"), std::wstring::npos);  // laid out, resources asked for
  const std::string shown = view.url();
  EXPECT_NE(shown.find("page.html"), std::string::npos);
  view.Navigate(remote + "/page.html");  // a remote page leaves the shown one
  EXPECT_EQ(view.url(), shown);

  // A connection of our own: if the view had connected, its would come first.
  OwnedSocket sentinel{::socket(AF_INET, SOCK_STREAM, 0)};
  sockaddr_in to = Loopback(server.port);
  ASSERT_EQ(::connect(sentinel.s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sockaddr_in first{};
  AddressLength length = sizeof first;
  // accept takes the oldest queued connection, and the sentinel's connection guarantees one is
  // waiting.
  OwnedSocket accepted{::accept(server.socket.s, reinterpret_cast<sockaddr*>(&first), &length)};
  ASSERT_NE(accepted.s, kNoSocket);
  EXPECT_EQ(ntohs(first.sin_port), LocalPort(sentinel.s));
#ifdef _WIN32
  ::WSACleanup();
#endif
}

}  // namespace
}  // namespace platform

#include "platform/html_view.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/window_test_support.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A loopback listener that sees whether anything connected to it.
struct Listener {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 8) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
};

TEST(HtmlView, ReadsNothingFromTheNetwork) {
  testing::EnsureApplication();
  Listener server;
  ASSERT_NE(server.port, 0);
  const std::string remote = "http://127.0.0.1:" + std::to_string(server.port);
  const fs::path page = fs::temp_directory_path() / ("lt_html_view_" + std::to_string(::getpid()) + ".html");
  std::ofstream(page) << "<html><head><link rel=\"stylesheet\" href=\"" << remote << "/s.css\"></head>"
                      << "<body><p>shown</p><img src=\"" << remote << "/a.png\">"
                      << "<iframe src=\"" << remote << "/frame\"></iframe></body></html>";
  HtmlView view(nullptr, {0, 0, 300, 200}, 7);
  view.Navigate(page.string());
  EXPECT_NE(view.text().find(L"shown"), std::wstring::npos);  // laid out, resources asked for
  view.Navigate(remote + "/page.html");  // a remote page leaves the shown one
  EXPECT_EQ(view.url(), "file://" + page.string());
  fs::remove(page);

  // A connection of our own: if the view had connected, its would come first.
  UniqueFd sentinel{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sentinel.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sockaddr_in mine{}, first{};
  socklen_t len = sizeof mine;
  ASSERT_EQ(::getsockname(sentinel.get(), reinterpret_cast<sockaddr*>(&mine), &len), 0);
  len = sizeof first;
  UniqueFd accepted{::accept4(server.fd.get(), reinterpret_cast<sockaddr*>(&first), &len, SOCK_CLOEXEC)};
  ASSERT_TRUE(accepted);
  EXPECT_EQ(ntohs(first.sin_port), ntohs(mine.sin_port));
}

}  // namespace
}  // namespace platform

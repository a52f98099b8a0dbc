// The JSONP server in this process, seen from outside by Linux's own tools:
// curl as the browser and the kernel's socket table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/run_program.h"
#include "webbridge/server/jsonp_server_fixture.h"

namespace webbridge {
namespace {

using namespace webbridge::testing;

namespace fs = std::filesystem;

// The first PATH folder holding `name` wins; an empty result means none holds it, and the test
// then fails its assertion.
std::string FindOnPath(const std::string& name) {
  // With PATH unset, only /usr/bin is searched.
  std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
  return {};
}

TEST_F(JsonpServerTest, CurlGetsTheExactReplyWithTheSuiteVersion) {
  InstallMainProgram();
  InstallVersionFile("version64.exe");
  uint16_t port = StartServer();
  // The first port of kJsonpPorts must be free, since the requested URL names it.
  ASSERT_EQ(port, 59191);
  std::string curl = FindOnPath("curl");
  ASSERT_FALSE(curl.empty()) << "curl is needed: apt-get install curl";

  fs::path out = fs::path(root_) / "curl.out";
  using platform::testing::RunProgram;
  ASSERT_EQ(RunProgram(curl, {"-s", "-i", "-o", out.string(), "http://127.0.0.1:59191/?jsoncallback=cb&_=1700000000"}), 0);
  // Content-Length 50 is the 46-byte callback call plus the 4-byte trailer.
  EXPECT_EQ(ReadFile(out),
            "HTTP/1.1 200 OK\r\nContent-Length: 50\r\nContent-Type: text/html;charset=utf-8\r\n"
            "Connection: Keep-Alive\r\n\r\n"
            "cb({\"name\":\"DoRevide V3\",\"version\":\"5.6.7.8\"})\r\n\r\n");

  // Without jsoncallback the body stays empty, so only the headers with Content-Length 0 come
  // back.
  ASSERT_EQ(RunProgram(curl, {"-s", "-i", "-o", out.string(), "http://127.0.0.1:59191/other"}), 0);
  EXPECT_EQ(ReadFile(out), kEmptyReply);
}

TEST_F(JsonpServerTest, ListensOnLoopbackOnly) {
  uint16_t port = StartServer();
  ASSERT_NE(port, kNoPort);
  // Local address and state of every IPv4 socket; 0A is LISTEN.
  std::ifstream table("/proc/net/tcp");
  char portHex[8];
  // The table writes a port as a colon and four uppercase hex digits, so 59191 becomes :E737.
  std::snprintf(portHex, sizeof portHex, ":%04X", port);
  std::string line, listening;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // The size check keeps substr in range for a short field.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == portHex)
      listening += local + " ";
  }
  // Only a single listening socket on the port, bound to the loopback address, passes; a wildcard
  // bind would show another address.
  EXPECT_EQ(listening, "0100007F" + std::string(portHex) + " ");
}

}  // namespace
}  // namespace webbridge

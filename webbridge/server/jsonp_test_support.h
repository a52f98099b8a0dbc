#pragma once
// What the bridge's server tests share: requests to the bridge, the reply's
// parts, and the record the stand-in main program (proc_echo) leaves.
#include <cstdint>
#include <string>
#include <vector>

#include "common/text/http_head.h"
#include "platform/tcp_socket.h"
#include "platform/testing/files.h"
#include "platform/testing/http_test_client.h"
#include "platform/testing/proc_echo_record.h"

namespace webbridge::testing {

using platform::testing::ReadFile;
using platform::testing::ReadToTheEnd;
using platform::testing::RecordedStart;

inline constexpr char kEmptyReply[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html;charset=utf-8\r\n"
    "Connection: Keep-Alive\r\n\r\n";

// The version the PE fixture with a version resource carries as its product version.
inline constexpr char kFixtureProductVersion[] = "5.6.7.8";

// How long a reply may pause before the connection counts as left open.
inline constexpr int kReplyTimeoutMs = 5000;

// Sends `request` and reads the answer to the end.
inline std::string Exchange(uint16_t port, const std::string& request) {
  return platform::testing::HttpTestClient(port).Raw(request, kReplyTimeoutMs);
}

inline std::string Get(uint16_t port, const std::string& target) {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

inline std::string ReplyBody(const std::string& reply) {
  const str::HttpHeadReader head(reply);
  return head.complete() ? reply.substr(head.end()) : "<no header end>";
}

// The JSONP body naming the suite's version.
inline std::string VersionBody(const std::string& callback, const std::string& version) {
  return callback + "({\"name\":\"DoRevide V3\",\"version\":\"" + version + "\"})\r\n\r\n";
}

}  // namespace webbridge::testing

#pragma once
// What the bridge's server tests share: a loopback HTTP client over the
// layer's TCP, the reply's parts, and the record the stand-in main program
// (proc_echo) leaves in its working folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text/http_head.h"
#include "platform/tcp_socket.h"

namespace webbridge::testing {

inline constexpr char kEmptyReply[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html;charset=utf-8\r\n"
    "Connection: Keep-Alive\r\n\r\n";

// The version the PE fixture with a version resource carries as its product version.
inline constexpr char kFixtureProductVersion[] = "5.6.7.8";

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Reads until the server closes (or timeoutMs passes); a reset instead of an
// orderly close is marked.
inline std::string ReadToTheEnd(platform::TcpConnection& c, int timeoutMs = 5000) {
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
inline std::string Exchange(uint16_t port, const std::string& request) {
  platform::TcpConnection c = platform::ConnectLoopback(port);
  if (!c.valid() || !c.SendAll(request.data(), request.size())) return "<no connection>";
  return ReadToTheEnd(c);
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

// The stand-in's argv (argv[0] first) from `folder`/proc_echo.out, once it
// appears within timeoutMs; empty when it does not.
inline std::vector<std::string> RecordedStart(const std::filesystem::path& folder, int timeoutMs) {
  // Waits for the bytes, not the name: under Wine the renamed record can be
  // seen a moment before it opens for reading (a record is never empty).
  const std::filesystem::path out = folder / "proc_echo.out";
  std::string bytes;
  for (int waited = 0; (bytes = ReadFile(out)).empty() && waited < timeoutMs; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::string> args;
  for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(bytes.substr(start, end - start));
  return args;
}

}  // namespace webbridge::testing

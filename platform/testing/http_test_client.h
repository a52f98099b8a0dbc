#pragma once
// The tests' HTTP client, over the layer's loopback TCP: one request per
// connection, the answer read to the end.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/text/ascii.h"
#include "common/text/http_head.h"
#include "platform/tcp_socket.h"

namespace platform::testing {

// Reads until the peer closes or stays silent for timeoutMs; the answer is
// marked "<still open>" then, and "<reset>" when the peer reset instead of closing.
inline std::string ReadToTheEnd(platform::TcpConnection& c, int timeoutMs = 10000) {
  std::string reply;
  char buffer[4096];
  for (;;) {
    const int n = c.Receive(buffer, sizeof buffer, timeoutMs);
    if (n == platform::kReceiveTimedOut) return reply + "<still open>";
    if (n < 0) return reply + "<reset>";
    if (n == 0) return reply;
    reply.append(buffer, static_cast<size_t>(n));
  }
}

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // empty when the caller took it block by block

  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (str::EqualsIgnoreAsciiCase(key, name)) return value;
    }
    return {};
  }
};

class HttpTestClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  using BodySink = std::function<void(const char*, size_t)>;

  explicit HttpTestClient(uint16_t port) : port_(port) {}
  // "127.0.0.1:port" or "http://127.0.0.1:port".
  explicit HttpTestClient(std::string address) {
    if (address.starts_with("http://")) address.erase(0, 7);
    port_ = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  }

  uint16_t port() const { return port_; }

  // Sends `bytes` as they are and reads the answer to the end (see ReadToTheEnd).
  std::string Raw(const std::string& bytes, int timeoutMs = 10000) const {
    platform::TcpConnection c = platform::ConnectLoopback(port_);
    if (!c.valid() || !c.SendAll(bytes.data(), bytes.size())) return "<no connection>";
    return ReadToTheEnd(c, timeoutMs);
  }

  std::optional<HttpAnswer> Get(const std::string& target, const Headers& headers = {},
                                const BodySink& sink = nullptr) const {
    return Exchange("GET", target, headers, {}, sink);
  }
  std::optional<HttpAnswer> Post(const std::string& target, const std::string& body) const {
    return Exchange("POST", target, {{"Content-Type", "application/x-www-form-urlencoded"}}, body, nullptr);
  }

  // Nullopt when there is no connection or no complete status line and head.
  std::optional<HttpAnswer> Exchange(const std::string& method, const std::string& target, const Headers& headers,
                                     const std::string& body, const BodySink& sink) const {
    platform::TcpConnection c = platform::ConnectLoopback(port_);
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    if (!c.valid() || !c.SendAll(request.data(), request.size())) return std::nullopt;
    std::string head;
    HttpAnswer answer;
    char buffer[64 * 1024];
    bool inBody = false;
    for (;;) {
      const int n = c.Receive(buffer, sizeof buffer, kTimeoutMs);
      if (n == 0) break;
      if (n < 0) return std::nullopt;
      if (inBody) {
        Take(buffer, static_cast<size_t>(n), sink, &answer);
        continue;
      }
      head.append(buffer, static_cast<size_t>(n));
      const str::HttpHeadReader reader(head);
      if (!reader.complete()) continue;
      inBody = true;
      if (!ParseHead(reader, &answer)) return std::nullopt;
      Take(head.data() + reader.end(), head.size() - reader.end(), sink, &answer);
    }
    if (!inBody) return std::nullopt;
    return answer;
  }

 private:
  static constexpr int kTimeoutMs = 30000;

  static void Take(const char* data, size_t size, const BodySink& sink, HttpAnswer* answer) {
    if (size == 0) return;
    if (sink) {
      sink(data, size);
    } else {
      answer->body.append(data, size);
    }
  }

  static bool ParseHead(const str::HttpHeadReader& head, HttpAnswer* answer) {
    std::vector<str::HttpField> fields;
    if (!head.startLine().starts_with("HTTP/1.") || head.status() == 0 || !head.Fields(&fields)) return false;
    answer->status = head.status();
    for (const str::HttpField& field : fields) answer->headers.emplace_back(field.name, field.value);
    return true;
  }

  uint16_t port_ = 0;
};

}  // namespace platform::testing

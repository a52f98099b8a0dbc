#pragma once
// The server's HTTP/1.1 side over the layer's loopback TCP: a thread per
// connection (a bounded number), kept-alive connections, bounded request
// heads and bodies, and file bodies streamed in blocks with one byte range.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tcp_socket.h"

namespace update_server {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent, with its query
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  std::string path;    // the target before '?', percent-decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (any case); "" when there is none.
  std::string Header(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string contentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set the body is this file, read in blocks while it is sent; a
  // request's single byte range is answered with 206.
  std::string file;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpReply&)>;

class HttpFront {
 public:
  HttpFront() = default;
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Listens on 127.0.0.1:port (0: a free port, see port()).
  bool Listen(uint16_t port, std::string* error);
  uint16_t port() const { return listener_.port(); }

  // Answers requests with `handler` (called on connection threads at once)
  // until Stop; returns once every connection has ended.
  void Run(const HttpHandler& handler);
  // From any thread: no new connections, open ones are cut.
  void Stop();

 private:
  struct Session {
    platform::TcpConnection connection;
    std::thread thread;
    bool ended = false;  // under lock_
  };
  void Serve(Session& session, const HttpHandler& handler);
  void ReapEnded();

  platform::TcpListener listener_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::list<std::unique_ptr<Session>> sessions_;
};

// The reply's parts for a file of `size` bytes and a Range header value:
// the status (200 whole, 206 part, 416 none satisfiable) and the first byte
// and count to send. A range that is malformed or has several parts is
// ignored (the whole file), as HTTP allows.
struct ByteSpan {
  int status;
  uint64_t first;
  uint64_t count;
};
ByteSpan SpanForRange(std::string_view range, uint64_t size);

}  // namespace update_server

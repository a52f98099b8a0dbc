/*
 * Serves HTTP/1.1 on the listener. Run accepts connections and starts one thread per connection,
 * with at most 128 live at once. Each thread's Serve reads request heads and Content-Length bodies
 * through a carry-over buffer, calls the handler and writes the reply. File replies are streamed
 * in 64 KiB blocks and may answer one byte range. Run and the connection threads share sessions_,
 * stopping_ and each session's ended flag under lock_. changed_ wakes Run when a connection ends
 * or Stop is called, and Run joins every connection thread before it returns.
 */
#include "tools/update-server/http_front.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "common/text/ascii.h"
#include "common/text/http_head.h"
#include "platform/positional_file.h"

namespace update_server {
namespace {

// Kept-alive clients each hold a connection: a handful would leave the rest
// waiting for a time-out.
constexpr size_t kMaxConnections = 128;
// Caps both the bytes buffered while a head is still incomplete and the finished head's length;
// either way the answer is 431.
constexpr size_t kMaxHeadBytes = 16 * 1024;
// A Content-Length above this is refused with 413 before any of the body is read.
constexpr size_t kMaxBodyBytes = 1024 * 1024;
// An idle kept-alive connection, or a request that stops arriving, is closed.
constexpr int kIdleTimeoutMs = 5000;
// File bodies go out in blocks of this size, so a large package is never held whole in memory.
constexpr size_t kFileBlock = 64 * 1024;
// The pause after a failed accept; Stop cuts it short.
constexpr std::chrono::milliseconds kAcceptRetry{100};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns each %XX with two hex digits into that byte and keeps everything else: "/a%20b" gives "/a
// b", while "%4", "%zz" and '+' stay as they are.
std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < s.size() && (hi = HexDigit(s[i + 1])) >= 0 && (lo = HexDigit(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A status code outside this list still goes out, with the phrase "Status".
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "Status";
  }
}

// Only a whole run of decimal digits passes: from_chars takes no sign or spaces, so "-1", " 5",
// "5x" and a value past 2^64 - 1 all fail.
bool ParseNumber(std::string_view text, uint64_t* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Reads a whole request head: the request line and the fields.
bool ParseHead(const str::HttpHeadReader& head, HttpRequest* request) {
  const std::string_view line = head.startLine();
  // The method ends at the first space and the version starts after the last, so the target is
  // everything between them; a line with one space gives sp2 == sp1 and is rejected.
  const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1 || !line.substr(sp2 + 1).starts_with("HTTP/1.")) return false;
  request->method = std::string(line.substr(0, sp1));
  request->target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  request->version = std::string(line.substr(sp2 + 1));
  if (request->target.empty() || request->target[0] != '/') return false;
  // The path drops the query, so "/p%20x?a=1" gives "/p x"; with no '?', find gives npos and the
  // whole target is kept.
  request->path = PercentDecoded(std::string_view(request->target).substr(0, request->target.find('?')));
  std::vector<str::HttpField> fields;
  if (!head.Fields(&fields)) return false;
  request->headers.clear();
  for (const str::HttpField& field : fields) request->headers.emplace_back(field.name, field.value);
  return true;
}

}  // namespace

// A linear search with ASCII case folding. A repeated header gives its first value and an absent
// one gives "", which callers treat as not sent.
std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (str::EqualsIgnoreAsciiCase(key, name)) return value;
  }
  return {};
}

// For size 1000: "bytes=100-" gives 206 from 100 for 900 bytes, "bytes=500-2000" clamps to 999 and
// sends 500, "bytes=-200" sends 200 from 800, "bytes=1000-" or "bytes=-0" gives 416, and
// "bytes=7-3" gives the whole file with 200.
ByteSpan SpanForRange(std::string_view range, uint64_t size) {
  const ByteSpan whole{200, 0, size};
  if (!range.starts_with("bytes=") || range.find(',') != std::string_view::npos) return whole;
  const std::string_view spec = str::Trim(range.substr(6));
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  uint64_t first = 0, last = 0;
  const std::string_view from = spec.substr(0, dash), to = spec.substr(dash + 1);
  if (from.empty()) {
    // The last N bytes.
    if (!ParseNumber(to, &last)) return whole;
    // A suffix longer than the file asks for all of it: "-5000" on 1000 bytes is a 206 for bytes 0
    // to 999.
    const uint64_t count = std::min(last, size);
    return count == 0 ? ByteSpan{416, 0, 0} : ByteSpan{206, size - count, count};
  }
  if (!ParseNumber(from, &first)) return whole;
  if (to.empty()) {
    // An open end runs to the last byte; for an empty file it stays 0 and the check below answers
    // 416.
    last = size == 0 ? 0 : size - 1;
  } else if (!ParseNumber(to, &last) || last < first) {
    return whole;
  }
  if (first >= size) return {416, 0, 0};
  last = std::min(last, size - 1);
  return {206, first, last - first + 1};
}

// Run has joined every connection's thread by the time it returns.
HttpFront::~HttpFront() { Stop(); }

bool HttpFront::Listen(uint16_t port, std::string* error) {
  int code = 0;
  if (listener_.Listen(port, 128, &code)) return true;
  *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (system error " + std::to_string(code) + ")";
  return false;
}

// Only the first call acts. It shuts down the listener and each open connection so that the
// threads blocked on them can finish, then wakes Run.
void HttpFront::Stop() {
  std::lock_guard<std::mutex> hold(lock_);
  if (stopping_) return;
  stopping_ = true;
  listener_.Shutdown();
  for (auto& session : sessions_) session->connection.Shutdown();
  changed_.notify_all();
}

void HttpFront::ReapEnded() {
  // Called with lock_ held; ended threads have nothing left to do but return.
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if ((*it)->ended) {
      (*it)->thread.join();
      // The thread has already closed this session's connection, so erasing only frees the
      // Session.
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

// Each round reaps ended sessions, waits for a free slot, accepts, and under lock_ hands the
// connection to a new thread. After Stop it waits until every session has ended and been joined.
void HttpFront::Run(const HttpHandler& handler) {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [&] {
        ReapEnded();
        return stopping_ || sessions_.size() < kMaxConnections;
      });
      if (stopping_) break;
    }
    int error = 0;
    platform::TcpConnection connection = listener_.Accept(&error);
    std::unique_lock<std::mutex> hold(lock_);
    // Checked again because Stop may come while Accept blocks; a connection accepted then gets no
    // session.
    if (stopping_) break;
    if (!connection.valid()) {
      // Out of descriptors, say: a short pause instead of a busy loop.
      std::fprintf(stderr, "update-server: cannot accept a connection (system error %d)\n", error);
      changed_.wait_for(hold, kAcceptRetry, [&] { return stopping_; });
      continue;
    }
    // Sessions live behind unique_ptr in a list, so the reference s given to the thread stays
    // valid while others are added or erased.
    auto session = std::make_unique<Session>();
    session->connection = std::move(connection);
    Session& s = *session;
    sessions_.push_back(std::move(session));
    // lock_ is held while s.thread is assigned, and the thread takes lock_ before setting ended,
    // so ReapEnded only joins an assigned thread.
    s.thread = std::thread([this, &s, &handler] {
      Serve(s, handler);
      std::lock_guard<std::mutex> ended(lock_);
      s.connection.Close();
      s.ended = true;
      changed_.notify_all();
    });
  }
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] {
    ReapEnded();
    return sessions_.empty();
  });
}

// pending keeps bytes received past the last request, so pipelined requests are not lost. The loop
// ends on a refusal, a failed read or send, or a reply without keep-alive.
void HttpFront::Serve(Session& session, const HttpHandler& handler) {
  platform::TcpConnection& c = session.connection;
  std::string pending;
  char buffer[16 * 1024];
  auto send = [&](const std::string& bytes) { return c.SendAll(bytes.data(), bytes.size()); };
  // Every refusal closes the connection: the caller returns straight after it, so leftover bytes
  // are never read as a request.
  auto refuse = [&](int status) {
    send("HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  };
  for (;;) {
    size_t headEnd;
    while ((headEnd = str::HttpHeadReader(pending).end()) == std::string::npos) {
      if (pending.size() > kMaxHeadBytes) return refuse(431);
      const int n = c.Receive(buffer, sizeof buffer, kIdleTimeoutMs);
      // Zero or less means the peer closed, the idle time ran out or the read failed; the
      // connection ends without a reply.
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
    }
    if (headEnd > kMaxHeadBytes) return refuse(431);
    HttpRequest request;
    if (!ParseHead(str::HttpHeadReader(pending), &request)) return refuse(400);
    pending.erase(0, headEnd);
    // Only Content-Length bodies are read, so a coded body is refused rather than misread as the
    // next request.
    if (!request.Header("Transfer-Encoding").empty()) return refuse(501);
    uint64_t length = 0;
    const std::string lengthText = request.Header("Content-Length");
    if (!lengthText.empty() && !ParseNumber(lengthText, &length)) return refuse(400);
    if (length > kMaxBodyBytes) return refuse(413);
    while (pending.size() < length) {
      const int n = c.Receive(buffer, sizeof buffer, kIdleTimeoutMs);
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
    }
    // Whatever follows the body stays in pending as the start of the next request.
    request.body = pending.substr(0, length);
    pending.erase(0, length);

    HttpReply reply;
    handler(request, reply);
    const std::string connection = request.Header("Connection");
    // HTTP/1.1 keeps the connection unless asked not to; 1.0 only when asked.
    const bool keep = str::EqualsIgnoreAsciiCase(connection, "keep-alive") ||
                      (request.version == "HTTP/1.1" && !str::EqualsIgnoreAsciiCase(connection, "close"));
    // HEAD gets the same status, headers and Content-Length as GET, but no body bytes.
    const bool head = request.method == "HEAD";

    platform::PositionalFile file;
    ByteSpan span{reply.status, 0, reply.body.size()};
    if (!reply.file.empty()) {
      file = platform::PositionalFile::Open(reply.file, platform::PositionalFile::Mode::ReadOnly);
      const int64_t size = file.valid() ? file.Size() : -1;
      // A file that can't be opened or sized replaces the handler's whole reply, headers and
      // content type included, with an empty 404.
      if (size < 0) {
        reply = HttpReply{};
        reply.status = 404;
        span = {404, 0, 0};
      } else {
        span = SpanForRange(request.Header("Range"), static_cast<uint64_t>(size));
        reply.status = span.status;
        reply.headers.emplace_back("Accept-Ranges", "bytes");
        if (span.status == 206) {
          // The range end is inclusive: first 100 and count 900 on 1000 bytes give "bytes
          // 100-999/1000".
          reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(span.first) + "-" +
                                                          std::to_string(span.first + span.count - 1) + "/" +
                                                          std::to_string(size));
        } else if (span.status == 416) {
          reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        }
      }
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\nContent-Length: " + std::to_string(span.count) +
           "\r\nConnection: " + (keep ? "keep-alive" : "close") + "\r\n\r\n";
    if (!head && reply.file.empty()) out += reply.body;
    if (!send(out)) return;
    if (!head && !reply.file.empty() && span.count > 0) {
      std::string block(kFileBlock, '\0');
      // ReadAt may return fewer bytes than asked for; only what came back is sent, and the next
      // read starts after it.
      for (uint64_t sent = 0; sent < span.count;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kFileBlock, span.count - sent));
        const int64_t got = file.ReadAt(span.first + sent, block.data(), want);
        // A file that shrank under us: the client sees a short body and a close.
        if (got <= 0 || !c.SendAll(block.data(), static_cast<size_t>(got))) return;
        sent += static_cast<uint64_t>(got);
      }
    }
    if (!keep) return;
  }
}

}  // namespace update_server

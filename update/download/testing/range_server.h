#pragma once
// A small HTTP server on a loopback port over the layer's TCP, for download
// tests on systems without nginx: one file at every path, byte ranges (or the
// whole file when told to ignore them), one request per connection, each on a
// thread of its own. Ranged answers can be held part-way until released, so a
// test can stop a download that surely is not finished.
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text/http_head.h"
#include "platform/tcp_socket.h"
#include "platform/testing/free_port.h"

namespace update::testing {

class RangeServer {
 public:
  explicit RangeServer(std::string body) : body_(std::move(body)) {
    const std::uint16_t port = platform::testing::FreeLoopbackPort();
    if (port != 0 && listener_.Listen(port, 16)) accepting_ = std::thread([this] { Accept(); });
  }
  ~RangeServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    listener_.Shutdown();
    if (accepting_.joinable()) accepting_.join();
    for (std::thread& t : serving_) t.join();  // the accepting thread, which adds them, has ended
  }
  RangeServer(const RangeServer&) = delete;
  RangeServer& operator=(const RangeServer&) = delete;

  bool running() const { return accepting_.joinable(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }

  // Answers a range with the whole file, as servers without range support do.
  void IgnoreRanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    ignoreRanges_ = true;
  }
  // Each ranged answer sends at most `bytes` of its body, then waits for Release.
  void HoldRangesAfter(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdAfter_ = bytes;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holdAfter_ = SIZE_MAX;
    }
    released_.notify_all();
  }

  // The "Range:" values asked for so far, sorted, and the body bytes sent for them.
  std::vector<std::string> Ranges() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> sorted = ranges_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  std::uint64_t RangedBytesSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rangedBytesSent_;
  }
  void ForgetRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    ranges_.clear();
    rangedBytesSent_ = 0;
    ++generation_;  // answers still running count no more
  }

 private:
  void Accept() {
    for (;;) {
      platform::TcpConnection connection = listener_.Accept();
      if (!connection.valid()) return;
      // A send must not wait for good on a client that reads no more: under
      // Wine an answer to a size probe, which reads only the head and
      // closes, was seen to block past that close.
      connection.SetSendTimeout(kSendTimeoutMs);
      serving_.emplace_back([this, c = std::move(connection)]() mutable { Serve(c); });
    }
  }

  void Serve(platform::TcpConnection& connection) {
    std::string request;
    char buffer[2048];
    while (!str::HttpHeadReader(request).complete() && request.size() < 65536) {
      const int n = connection.Receive(buffer, sizeof buffer, 5000);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::uint64_t first = 0, last = body_.size() - 1;
    const bool ranged = ParseRange(request, &first, &last);
    bool ignore;
    std::uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ignore = ignoreRanges_;
      generation = generation_;
      if (ranged) ranges_.push_back("bytes=" + std::to_string(first) + "-" + std::to_string(last));
    }
    if (!ranged || ignore) {
      first = 0;
      last = body_.size() - 1;
    }
    std::string head = ranged && !ignore ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                               std::to_string(first) + "-" + std::to_string(last) + "/" +
                                               std::to_string(body_.size()) + "\r\n"
                                         : std::string("HTTP/1.1 200 OK\r\n");
    head += "Content-Length: " + std::to_string(last - first + 1) + "\r\nConnection: close\r\n\r\n";
    if (!connection.SendAll(head.data(), head.size())) return;
    std::uint64_t at = first;
    while (at <= last) {
      std::uint64_t upTo = last + 1;
      if (ranged) {
        std::unique_lock<std::mutex> lock(mutex_);
        released_.wait(lock, [&] { return stopping_ || at - first < holdAfter_; });
        // A held answer of forgotten requests ends: its client stopped and may
        // never read again, and a send to it could block for good.
        if (stopping_ || generation != generation_) return;
        if (holdAfter_ < upTo - first) upTo = first + holdAfter_;
      }
      if (!connection.SendAll(body_.data() + at, upTo - at)) return;
      if (ranged) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation == generation_) rangedBytesSent_ += upTo - at;
      }
      at = upTo;
    }
  }

  // "Range: bytes=A-B" (or "A-", to the end), within the file.
  bool ParseRange(const std::string& request, std::uint64_t* first, std::uint64_t* last) const {
    const std::optional<std::string_view> range = str::HttpHeadReader(request).Field("Range");
    if (!range || !range->starts_with("bytes=")) return false;
    const char* p = range->data() + 6;
    const char* end = range->data() + range->size();
    auto [dash, ec] = std::from_chars(p, end, *first);
    if (ec != std::errc() || dash == end || *dash != '-') return false;
    std::uint64_t to = body_.size() - 1;
    std::from_chars(dash + 1, end, to);
    *last = std::min<std::uint64_t>(to, body_.size() - 1);
    return *first <= *last;
  }

  static constexpr int kSendTimeoutMs = 10000;

  const std::string body_;
  platform::TcpListener listener_;
  std::thread accepting_;
  std::vector<std::thread> serving_;  // the accepting thread's until it ends
  std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  bool ignoreRanges_ = false;
  std::size_t holdAfter_ = SIZE_MAX;
  std::vector<std::string> ranges_;
  std::uint64_t rangedBytesSent_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace update::testing

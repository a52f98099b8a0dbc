#include "update/download/http_segment.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "common/text/ascii.h"
#include "platform/positional_file.h"
#include "platform/proxy.h"
#include "update/base/update_log.h"
#include "update/download/segment_connection.h"
#include "update/download/segment_state_file.h"

namespace update {

namespace {

constexpr std::size_t kHeadPiece = 512;
// A proxy may pass the header on line by line; read pieces until its end,
// up to this much.
constexpr std::size_t kMaxHeadBytes = 16 * kHeadPiece;
constexpr int kProbeTries = 5;
constexpr int kWorkerAttempts = 40;
constexpr int kAttemptPauseMs = 500;

std::atomic<int> g_lastHttpStatus{0};

bool ParsePort(std::string_view text, std::uint16_t* port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

bool Is2xx(int status) { return status >= 200 && status <= 299; }

// A Location value: an absolute http URL, or a path on the same server.
bool ResolveLocation(const std::string& location, const HttpUrl& current, HttpUrl* next) {
  if (str::StartsWithIgnoreAsciiCase(location, "http://")) return SplitHttpUrl(location, next);
  if (!location.empty() && location.front() == '/') {
    *next = current;
    next->path = location;
    return true;
  }
  return false;
}

// The first number of "Content-Range: bytes N-M/T", or -1 when absent.
std::int64_t ContentRangeStart(const str::HttpHeadReader& head) {
  const std::optional<std::string_view> field = head.Field("Content-Range");
  if (!field || !str::StartsWithIgnoreAsciiCase(*field, "bytes")) return -1;
  const std::string_view rest = str::TrimLeft(field->substr(5));
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end == rest.data()) return -1;
  return static_cast<std::int64_t>(value);
}

// The total of "Content-Range: bytes N-M/T", or -1 when absent or unknown ("*").
std::int64_t ContentRangeTotal(const str::HttpHeadReader& head) {
  const std::optional<std::string_view> field = head.Field("Content-Range");
  if (!field) return -1;
  const std::size_t slash = field->rfind('/');
  if (slash == std::string_view::npos) return -1;
  const std::string_view total = str::TrimLeft(field->substr(slash + 1));
  std::int64_t value = -1;
  auto [end, ec] = std::from_chars(total.data(), total.data() + total.size(), value);
  if (ec != std::errc() || end == total.data()) return -1;
  return value;
}

// The Content-Length of a whole head, or -1 when it has none that is a number.
std::int64_t ContentLength(const str::HttpHeadReader& head) {
  const std::optional<std::string_view> field = head.Field("Content-Length");
  if (!field) return -1;
  std::int64_t size = -1;
  auto [end, ec] = std::from_chars(field->data(), field->data() + field->size(), size);
  if (ec != std::errc() || end != field->data() + field->size() || size < 0) return -1;
  return size;
}

// Where a 301 answer points, resolved against the URL that was asked.
bool FollowMoved(const str::HttpHeadReader& head, const HttpUrl& current, HttpUrl* next) {
  const std::optional<std::string_view> location = head.Field("Location");
  return location && ResolveLocation(std::string(*location), current, next);
}

enum class Attempt { Failed, NoConnection, RangesIgnored, OtherSize, Finished };

// The answer's header with whatever body followed it in the same pieces.
// False when nothing arrived.
bool ReceiveHead(platform::TcpConnection& connection, std::string* head, const std::atomic<int>* stop) {
  head->clear();
  char buffer[kHeadPiece];
  while (head->size() < kMaxHeadBytes) {
    const int n = ReceiveSome(connection, buffer, sizeof buffer, stop);
    if (n <= 0) break;
    head->append(buffer, static_cast<std::size_t>(n));
    if (str::HttpHeadReader(*head).complete()) break;
  }
  return !head->empty();
}

// Where a request goes: the origin with the path, or the user's proxy with
// the absolute URL (the Range line stays as it is).
struct HttpRoute {
  std::string host;
  std::uint16_t port = 0;
  std::string target;
};

HttpRoute RouteTo(const std::string& host, std::uint16_t port, const std::string& path) {
  if (auto proxy = platform::ProxyFor("http", host)) {
    return {proxy->host, proxy->port, "http://" + host + (port == 80 ? "" : ":" + std::to_string(port)) + path};
  }
  return {host, port, path};
}

class HttpSegmentWorker {
 public:
  explicit HttpSegmentWorker(SegmentRun& run) : run_(run), seg_(*run.segment), block_(seg_.blockSize) {}

  int Run() {
    TraceDebug("%d, %d, %d, %d, %d", seg_.fileId, seg_.segmentId, static_cast<int>(seg_.start),
               static_cast<int>(seg_.length), static_cast<int>(seg_.done));
    if (seg_.done >= seg_.length) return Complete();
    int attempts = 0;
    while (attempts < kWorkerAttempts && !run_.stopping()) {
      ++attempts;
      if (!SleepUnlessStopped(kAttemptPauseMs, run_.stop)) break;
      switch (Try(&attempts)) {
        case Attempt::NoConnection:
          TraceDebug("conn fail");
          return -1;
        case Attempt::RangesIgnored:
        case Attempt::OtherSize:
          return -1;
        case Attempt::Finished:
          return Complete();
        case Attempt::Failed:
          break;
      }
    }
    TraceExit();
    return seg_.status;
  }

 private:
  int Complete() {
    run_.state->Commit(seg_, [](SegmentRecord& r) { r.status = 0; });
    TraceExit();
    return 0;
  }

  void TraceExit() {
    TraceDebug("tid: %d, id: %d, exit: %d, %d, %d", seg_.fileId, seg_.segmentId, seg_.status,
               static_cast<int>(seg_.done), static_cast<int>(seg_.length));
  }

  // Sends the range request and reads the answer up to the end of its head.
  bool Request(platform::TcpConnection& connection, const HttpRoute& route, std::string* head) {
    std::string request = BuildHttpRequest(seg_.host, route.target, seg_.start + seg_.done, seg_.remaining());
    if (!connection.SendAll(request.data(), request.size())) return false;
    if (!ReceiveHead(connection, head, run_.stop)) return false;
    if (const int status = str::HttpHeadReader(*head).status()) SetLastHttpStatus(status);
    return true;
  }

  Attempt AckFail() {
    TraceDebug("http ack fail");
    return Attempt::Failed;
  }

  Attempt Try(int* attempts) {
    HttpRoute route = RouteTo(seg_.host, static_cast<std::uint16_t>(seg_.port), seg_.path);
    auto connection = ConnectWithTime(route.host, route.port, run_.stop);
    if (!connection.valid()) return Attempt::NoConnection;
    std::string head;
    if (!Request(connection, route, &head)) return AckFail();
    if (const str::HttpHeadReader moved(head); moved.status() == 301) {
      TraceDebug("Jmp\n");
      HttpUrl next;
      const HttpUrl current{seg_.host, static_cast<std::uint16_t>(seg_.port), seg_.path};
      if (!FollowMoved(moved, current, &next)) return AckFail();
      run_.state->Commit(seg_, [&](SegmentRecord& r) {
        r.host = next.host;
        r.port = next.port;
        r.path = next.path;
      });
      route = RouteTo(seg_.host, static_cast<std::uint16_t>(seg_.port), seg_.path);
      connection = ConnectWithTime(route.host, route.port, run_.stop);
      if (!connection.valid()) return Attempt::NoConnection;
      if (!Request(connection, route, &head)) return AckFail();
    }
    const str::HttpHeadReader parsed(head);
    if (!Is2xx(parsed.status())) return AckFail();
    if (!parsed.complete()) {
      TraceDebug("http head fail");
      return Attempt::Failed;
    }
    // A compressed body is not the file.
    if (HasContentEncoding(parsed)) return AckFail();
    // Nor is one of another size: taken on trust, a network in between could
    // make the download grow without end.
    const std::int64_t claimed = parsed.status() == 206 ? ContentRangeTotal(parsed) : ContentLength(parsed);
    if (claimed >= 0 && static_cast<std::uint64_t>(claimed) != run_.fileSize) {
      TraceDebug("size differs from the file's: %lld\n", static_cast<long long>(claimed));
      run_.flags->otherSize = true;
      return Attempt::OtherSize;
    }
    const std::uint64_t at = seg_.start + seg_.done;
    if (parsed.status() != 206 && at > 0) {
      // The whole file came back: usable only by a range that starts at 0.
      if (seg_.start != 0) {
        run_.flags->rangesIgnored = true;
        TraceDebug("http ack fail");
        return Attempt::RangesIgnored;
      }
      run_.progress(-static_cast<std::int64_t>(seg_.done));
      run_.state->Commit(seg_, [](SegmentRecord& r) { r.done = 0; });
    } else if (parsed.status() == 206) {
      const std::int64_t first = ContentRangeStart(parsed);
      if (first >= 0 && static_cast<std::uint64_t>(first) != at) return AckFail();
    }
    const std::size_t bodyInHead =
        std::min<std::uint64_t>(head.size() - parsed.end(), seg_.remaining());
    if (bodyInHead > 0) {
      TraceDebug("head has data");
      if (!Store(head.data() + parsed.end(), bodyInHead, 0)) return Attempt::Failed;
    }
    while (seg_.remaining() > 0 && !run_.stopping()) {
      const std::size_t want = std::min<std::uint64_t>(seg_.remaining(), block_.size());
      const std::size_t got = ReceiveExactly(connection, block_.data(), want, run_.stop, run_.progress);
      // What arrived before a cut is kept, so a connection that drops more
      // often than a block still moves the download on.
      if (got > 0 && !Store(block_.data(), got, static_cast<std::int64_t>(got))) return Attempt::Failed;
      if (got > 0) *attempts = 0;
      if (got < want) {
        TraceDebug("http RecvN fail");
        return Attempt::Failed;
      }
    }
    return seg_.remaining() == 0 ? Attempt::Finished : Attempt::Failed;
  }

  // Writes at the segment's position, then records it. `counted` bytes were
  // already reported as received.
  bool Store(const char* data, std::size_t size, std::int64_t counted) {
    if (!run_.target->WriteAt(seg_.start + seg_.done, data, size)) {
      run_.progress(-counted);
      TraceDebug("http write fail");
      return false;
    }
    run_.progress(static_cast<std::int64_t>(size) - counted);
    run_.state->Commit(seg_, [&](SegmentRecord& r) { r.done += size; });
    return true;
  }

  SegmentRun& run_;
  SegmentRecord& seg_;
  std::vector<char> block_;
};

}  // namespace

int LastHttpStatus() { return g_lastHttpStatus.load(); }
void SetLastHttpStatus(int status) { g_lastHttpStatus.store(status); }

bool SplitHttpUrl(std::string_view url, HttpUrl* out) {
  constexpr std::size_t kSchemeLength = 7;  // "http://"
  if (url.size() <= kSchemeLength) return false;
  std::string_view rest = url.substr(kSchemeLength);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view authority = rest.substr(0, slash);
  HttpUrl parsed;
  parsed.path = std::string(rest.substr(slash));
  std::size_t colon = authority.find(':');
  parsed.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos && !ParsePort(authority.substr(colon + 1), &parsed.port)) return false;
  if (parsed.host.empty()) return false;
  *out = std::move(parsed);
  return true;
}

std::string BuildHttpRequest(const std::string& host, const std::string& target, std::uint64_t rangeStart,
                             std::uint64_t rangeLength) {
  std::string r = "GET " + target + " HTTP/1.1\r\n";
  r += "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/xaml+xml, "
       "application/vnd.ms-xpsdocument, application/x-ms-xbap, application/x-ms-application, "
       "application/x-silverlight, application/x-shockwave-flash, application/msword, "
       "application/vnd.ms-excel, application/vnd.ms-powerpoint, */*\r\n";
  r += "Accept-Language: zh-cn\r\n";
  // The body is written to the file as it arrives, so it must not be encoded.
  r += "Accept-Encoding: identity\r\n";
  if (rangeLength > 0) {
    r += "Range: bytes=" + std::to_string(rangeStart) + "-" + std::to_string(rangeStart + rangeLength - 1) + "\r\n";
  }
  r += "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; Mozilla/4.0 (compatible; MSIE 6.0; "
       "Windows NT 5.1; SV1) ; .NET CLR 2.0.50727; .NET CLR 3.0.04506.30; .NET CLR 3.0.04506.648; "
       ".NET CLR 1.1.4322; CIBA)\r\n";
  r += "Host: " + host + "\r\n";
  r += "Connection: Keep-Alive\r\n\r\n";
  return r;
}

bool HasContentEncoding(const str::HttpHeadReader& head) {
  const std::optional<std::string_view> value = head.Field("Content-Encoding");
  return value && !value->empty() && !str::EqualsIgnoreAsciiCase(*value, "identity");
}

std::int64_t HttpSizeProbe(const std::string& firstUrl, const std::atomic<int>* stop) {
  std::string url = firstUrl;
  for (int attempt = 0; attempt < kProbeTries; ++attempt) {
    HttpUrl where;
    if (!SplitHttpUrl(url, &where)) {
      TraceDebug("SplitUrl error\n");
      return -1;
    }
    const HttpRoute route = RouteTo(where.host, where.port, where.path);
    auto connection = ConnectWithTime(route.host, route.port, stop);
    if (!connection.valid()) {
      TraceDebug("Http ConnWithTime error\n");
      return -1;
    }
    std::string request = BuildHttpRequest(where.host, route.target, 0, 0);
    std::string received;
    const bool answered = connection.SendAll(request.data(), request.size()) &&
                          ReceiveHead(connection, &received, stop);
    connection.Close();
    if (!answered) {
      TraceDebug("recv error\n");
      continue;
    }
    const str::HttpHeadReader head(received);
    if (head.status() == 0) {
      TraceDebug("no http 1\n");
      continue;
    }
    SetLastHttpStatus(head.status());
    if (head.status() == 301) {
      TraceDebug("Jmp\n");
      HttpUrl next;
      if (FollowMoved(head, where, &next)) {
        url = "http://" + next.host + ":" + std::to_string(next.port) + next.path;
      } else {
        TraceDebug("no http 2\n");
      }
      continue;
    }
    if (!Is2xx(head.status())) continue;
    // An encoded answer's length is not the file's.
    if (HasContentEncoding(head)) continue;
    const std::int64_t size = ContentLength(head);
    if (size >= 0) return size;
    TraceDebug("no http 4\n");
  }
  TraceDebug("no http 6\n");
  return -1;
}

int RunHttpSegment(SegmentRun& run) { return HttpSegmentWorker(run).Run(); }

}  // namespace update

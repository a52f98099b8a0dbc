#include "update/download/http_segment.h"

#include <algorithm>
#include <charconv>
#include <mutex>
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

std::mutex g_secureFailureLock;
std::string g_lastSecureFailure;  // guarded by g_secureFailureLock

// Logs why an https exchange cannot go on and keeps it for LastSecureFailure.
void NoteSecureFailure(const std::string& where, const std::string& reason) {
  Log("https连接失败：", where + ": " + reason);
  TraceDebug("https refused: %s: %s\n", where.c_str(), reason.c_str());
  std::lock_guard<std::mutex> lock(g_secureFailureLock);
  g_lastSecureFailure = where + ": " + reason;
}

std::string Origin(const HttpUrl& url) {
  return std::string(url.secure ? "https://" : "http://") + url.host + ":" + std::to_string(url.port);
}

bool ParsePort(std::string_view text, std::uint16_t* port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

bool Is2xx(int status) { return status >= 200 && status <= 299; }

enum class Moved { Followed, Unusable, Downgrade };

// A Location value: an absolute http or https URL, or a path on the same
// server. An https download never moves to plain http.
Moved ResolveLocation(const std::string& location, const HttpUrl& current, HttpUrl* next) {
  if (str::StartsWithIgnoreAsciiCase(location, "http://") || str::StartsWithIgnoreAsciiCase(location, "https://")) {
    HttpUrl moved;
    if (!SplitHttpUrl(location, &moved)) return Moved::Unusable;
    if (current.secure && !moved.secure) {
      NoteSecureFailure(Origin(current), "redirected to plain http (" + location + "), which is not followed");
      return Moved::Downgrade;
    }
    *next = std::move(moved);
    return Moved::Followed;
  }
  if (!location.empty() && location.front() == '/') {
    *next = current;
    next->path = location;
    return Moved::Followed;
  }
  return Moved::Unusable;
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
Moved FollowMoved(const str::HttpHeadReader& head, const HttpUrl& current, HttpUrl* next) {
  const std::optional<std::string_view> location = head.Field("Location");
  return location ? ResolveLocation(std::string(*location), current, next) : Moved::Unusable;
}

enum class Attempt { Failed, NoConnection, RangesIgnored, OtherSize, Refused, Finished };

// The answer's header with whatever body followed it in the same pieces.
// False when nothing arrived.
bool ReceiveHead(SegmentConnection& connection, std::string* head, const std::atomic<int>* stop) {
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
// the absolute URL (the Range line stays as it is). https goes to the proxy
// too, but only to open a tunnel to the origin, through which the request
// travels as it would directly.
struct HttpRoute {
  std::string host;
  std::uint16_t port = 0;
  std::string target;
  bool tunnel = false;
};

HttpRoute RouteTo(const HttpUrl& where) {
  if (where.secure) {
    if (auto proxy = platform::ProxyFor("https", where.host)) return {proxy->host, proxy->port, where.path, true};
    return {where.host, where.port, where.path, false};
  }
  if (auto proxy = platform::ProxyFor("http", where.host)) {
    return {proxy->host, proxy->port,
            "http://" + where.host + (where.port == 80 ? "" : ":" + std::to_string(where.port)) + where.path};
  }
  return {where.host, where.port, where.path};
}

// Asks the proxy for a tunnel to the origin. Its answer is the last plain
// byte on the connection: TLS follows.
bool OpenTunnel(SegmentConnection& connection, const HttpUrl& where, const std::atomic<int>* stop) {
  const std::string authority = where.host + ":" + std::to_string(where.port);
  const std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
  std::string head;
  if (!connection.SendAll(request.data(), request.size()) || !ReceiveHead(connection, &head, stop)) return false;
  const str::HttpHeadReader answer(head);
  if (answer.complete() && Is2xx(answer.status()) && answer.end() == head.size()) return true;
  if (answer.status() != 0) SetLastHttpStatus(answer.status());
  TraceDebug("proxy tunnel refused: %d\n", answer.status());
  return false;
}

enum class Opened { Ready, NoConnection, NoTunnel, Refused };

// Connects for a request to `where`: to the origin or the proxy, through the
// proxy's tunnel, and for https with the server verified (a refusal is
// logged).
Opened OpenExchange(const HttpUrl& where, const HttpRoute& route, const std::atomic<int>* stop,
                    SegmentConnection* connection) {
  *connection = ConnectWithTime(route.host, route.port, stop);
  if (!connection->valid()) return Opened::NoConnection;
  if (route.tunnel && !OpenTunnel(*connection, where, stop)) return Opened::NoTunnel;
  if (!where.secure) return Opened::Ready;
  platform::TlsError error;
  if (connection->StartTls(where.host, stop, &error)) return Opened::Ready;
  if (error.failure == platform::TlsFailure::Stopped) return Opened::NoConnection;
  NoteSecureFailure(Origin(where), error.text);
  const bool certificate =
      error.failure == platform::TlsFailure::Untrusted || error.failure == platform::TlsFailure::WrongHost;
  return certificate ? Opened::Refused : Opened::NoConnection;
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
        case Attempt::Refused:
          run_.flags->refusedServer = true;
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

  HttpUrl Current() const {
    return {seg_.host, static_cast<std::uint16_t>(seg_.port), seg_.path, seg_.protocol == Protocol::Https};
  }

  // A connection for the segment's URL, or the attempt's end.
  std::optional<Attempt> Open(const HttpUrl& where, const HttpRoute& route, SegmentConnection* connection) {
    switch (OpenExchange(where, route, run_.stop, connection)) {
      case Opened::Ready:
        return std::nullopt;
      case Opened::NoConnection:
        return Attempt::NoConnection;
      case Opened::NoTunnel:
        return AckFail();
      case Opened::Refused:
        return Attempt::Refused;
    }
    return Attempt::Failed;
  }

  // Sends the range request and reads the answer up to the end of its head.
  bool Request(SegmentConnection& connection, const HttpRoute& route, std::string* head) {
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
    HttpUrl where = Current();
    HttpRoute route = RouteTo(where);
    SegmentConnection connection;
    if (const std::optional<Attempt> failed = Open(where, route, &connection)) return *failed;
    std::string head;
    if (!Request(connection, route, &head)) return AckFail();
    if (const str::HttpHeadReader moved(head); moved.status() == 301) {
      TraceDebug("Jmp\n");
      HttpUrl next;
      switch (FollowMoved(moved, where, &next)) {
        case Moved::Followed:
          break;
        case Moved::Unusable:
          return AckFail();
        case Moved::Downgrade:
          return Attempt::Refused;
      }
      run_.state->Commit(seg_, [&](SegmentRecord& r) {
        r.host = next.host;
        r.port = next.port;
        r.path = next.path;
        r.protocol = next.secure ? Protocol::Https : Protocol::Http;
      });
      where = Current();
      route = RouteTo(where);
      if (const std::optional<Attempt> failed = Open(where, route, &connection)) return *failed;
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

std::string LastSecureFailure() {
  std::lock_guard<std::mutex> lock(g_secureFailureLock);
  return g_lastSecureFailure;
}

void ResetLastSecureFailure() {
  std::lock_guard<std::mutex> lock(g_secureFailureLock);
  g_lastSecureFailure.clear();
}

bool SplitHttpUrl(std::string_view url, HttpUrl* out) {
  HttpUrl parsed;
  parsed.secure = str::StartsWithIgnoreAsciiCase(url, "https://");
  parsed.port = parsed.secure ? 443 : 80;
  const std::size_t schemeLength = parsed.secure ? 8 : 7;  // "https://" or "http://"
  if (url.size() <= schemeLength) return false;
  std::string_view rest = url.substr(schemeLength);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view authority = rest.substr(0, slash);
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
    const HttpRoute route = RouteTo(where);
    SegmentConnection connection;
    const Opened opened = OpenExchange(where, route, stop, &connection);
    if (opened == Opened::NoConnection) {
      TraceDebug("Http ConnWithTime error\n");
      return -1;
    }
    if (opened == Opened::Refused) return -1;
    if (opened == Opened::NoTunnel) {
      TraceDebug("recv error\n");
      continue;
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
      switch (FollowMoved(head, where, &next)) {
        case Moved::Followed:
          url = Origin(next) + next.path;
          break;
        case Moved::Unusable:
          TraceDebug("no http 2\n");
          break;
        case Moved::Downgrade:
          return -1;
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

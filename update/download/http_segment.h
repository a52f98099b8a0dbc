#pragma once
// The HTTP side of the segmented downloader: URL split, the request, the
// answer's header, the size probe and the segment worker.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text/http_head.h"
#include "update/download/segment.h"

namespace update {

struct HttpUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path;     // from the first "/" after the host
  bool secure = false;  // https: TLS with a verified server, port 443 unless given
};

// "http://host[:port]/path" or "https://host[:port]/path": false without a
// path or with a bad port.
bool SplitHttpUrl(std::string_view url, HttpUrl* out);

// The GET request for `target` (the path; the absolute URL through a proxy);
// a range of length 0 carries no Range line.
std::string BuildHttpRequest(const std::string& host, const std::string& target, std::uint64_t rangeStart,
                             std::uint64_t rangeLength);

// True when the answer's head names a body encoding other than identity.
bool HasContentEncoding(const str::HttpHeadReader& head);

// The status of the most recent HTTP answer any probe or worker read (0 before one).
int LastHttpStatus();
void SetLastHttpStatus(int status);

// Why the most recent https connection failed or was refused (a certificate,
// a name, a redirect to http), as logged; "" when none did since the reset.
std::string LastSecureFailure();
void ResetLastSecureFailure();

// The size from a GET's Content-Length, following 301 answers; -1 on failure.
std::int64_t HttpSizeProbe(const std::string& url, const std::atomic<int>* stop);

// Thread body for a segment of protocol 1 or 3; answers the segment's status.
int RunHttpSegment(SegmentRun& run);

}  // namespace update

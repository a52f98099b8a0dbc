/*
 * Text helpers shared by both HTTP back ends: CRLF line joining, host extraction and https
 * detection.
 */
#include "platform/http_client_text.h"

#include "common/text/ascii.h"

namespace platform::http_text {

// Every line, an unterminated last one included, gets one CRLF, and a CR before an LF is dropped.
// Example: "a\nb\r\nc" gives "a\r\nb\r\nc\r\n"; empty input stays empty.
std::string JoinLines(const std::string& raw) {
  std::string out;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    size_t next = end == std::string::npos ? raw.size() : end + 1;
    if (end == std::string::npos) end = raw.size();
    size_t stop = end;
    if (stop > start && raw[stop - 1] == '\r') --stop;
    out.append(raw, start, stop - start);
    out += "\r\n";
    start = next;
  }
  return out;
}

std::string UrlHost(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  const size_t end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool IsHttpsUrl(const std::string& url) { return str::StartsWithIgnoreAsciiCase(url, "https://"); }

}  // namespace platform::http_text

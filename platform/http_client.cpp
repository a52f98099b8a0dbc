/*
 * Performs HTTP transfers with libcurl. NewHandle builds each transfer with the proxy choice,
 * connect and stall timeouts, and a write callback that collects the body into a caller's string.
 * HttpGetText follows redirects and returns the body, or "" on any transfer failure. HttpPostForm
 * sends a urlencoded form and reports the status, the body, or libcurl's error text. Both pass the
 * body through JoinLines.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "platform/proxy.h"

namespace platform {
namespace {

// A stalled server must not hold the caller forever: give up after a minute
// without a byte.
constexpr long kConnectTimeoutSeconds = 30;
// Together with a low-speed limit of 1 byte per second, a transfer aborts after 60 seconds below
// that rate.
constexpr long kStallSeconds = 60;

void InitCurlOnce() {
  static std::once_flag once;
  // call_once keeps the global init to a single run even when the first transfers start on several
  // threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // Returning the full count tells libcurl that every byte was taken; any other value would abort
  // the transfer.
  return size * count;
}

// As reading a text transfer line by line and joining the lines with "\r\n".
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

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// "scheme://host[:port]/..." → "host".
std::string UrlHost(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  const size_t end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

CurlHandle NewHandle(const std::string& url, std::string* body) {
  InitCurlOnce();
  CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
  // A null handle is returned when libcurl cannot create one.
  if (!curl) return curl;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // The same proxy decision as the downloader's; "" makes libcurl connect directly.
  const std::optional<ProxyServer> proxy = ProxyFor("http", UrlHost(url));
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
  // libcurl then uses no signals for its timeouts, as is needed when transfers run on threads
  // other than the main one.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
  // body must outlive curl_easy_perform, since Collect appends to it.
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, body);
  return curl;
}

}  // namespace

std::string HttpGetText(const std::string& url) {
  std::string raw;
  CurlHandle curl = NewHandle(url, &raw);
  if (!curl) return {};
  // Bodies of error statuses count as success here, because only transport failures return "".
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  if (curl_easy_perform(curl.get()) != CURLE_OK) return {};
  return JoinLines(raw);
}

HttpPostResult HttpPostForm(const std::string& host, const std::string& path,
                            const std::string& body, const std::string& agent) {
  HttpPostResult result;
  std::string raw;
  // The URL is always plain http, built from host and path.
  CurlHandle curl = NewHandle("http://" + host + path, &raw);
  if (!curl) {
    result.error = "cannot create a transfer";
    return result;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  // The header list is owned here and freed only after the transfer has used it.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
  // libcurl fills this buffer on failure; when it stays empty, the generic text for the code is
  // used instead.
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  // An explicit size sends the whole body, even one containing null bytes.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
  CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    result.error = errorText[0] ? errorText : curl_easy_strerror(code);
    return result;
  }
  result.transferred = true;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
  result.body = JoinLines(raw);
  return result;
}

}  // namespace platform

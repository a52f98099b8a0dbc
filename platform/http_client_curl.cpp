#include "platform/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "platform/http_client_text.h"
#include "platform/proxy.h"

namespace platform {
namespace {

using http_text::JoinLines;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Taking fewer bytes than given ends the transfer with an error.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (size * count > http_text::kMaxAnswerBytes - body->size()) return 0;
  body->append(data, size * count);
  return size * count;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

CurlHandle NewHandle(const std::string& url, std::string* body) {
  InitCurlOnce();
  CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return curl;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // The same proxy decision as the downloader's; "" makes libcurl connect directly.
  const std::optional<ProxyServer> proxy = ProxyFor("http", http_text::UrlHost(url));
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, long{http_text::kConnectTimeoutSeconds});
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, long{http_text::kStallSeconds});
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, body);
  return curl;
}

}  // namespace

std::string HttpGetText(const std::string& url) {
  std::string raw;
  CurlHandle curl = NewHandle(url, &raw);
  if (!curl) return {};
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  if (curl_easy_perform(curl.get()) != CURLE_OK) return {};
  return JoinLines(raw);
}

HttpPostResult HttpPostForm(const std::string& host, const std::string& path,
                            const std::string& body, const std::string& agent) {
  HttpPostResult result;
  std::string raw;
  CurlHandle curl = NewHandle("http://" + host + path, &raw);
  if (!curl) {
    result.error = "cannot create a transfer";
    return result;
  }
  curl_slist* headers = curl_slist_append(nullptr, (std::string("Content-Type: ") + http_text::kFormContentType).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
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

/*
 * Fetches text over HTTP and HTTPS with libcurl, one easy handle per call. Open builds a
 * configured handle inside a Transfer, whose raw string receives the body through Collect and
 * whose error buffer FailureText reads when curl_easy_perform fails. HttpGetText follows redirects
 * and returns the body as CRLF-ended lines. HttpPostForm sends a form without following redirects
 * and reports the status. Trust comes from TrustSystemStore on the OpenSSL context, and the proxy
 * comes from ProxyFor.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/http_client_text.h"
#include "platform/proxy.h"
#include "platform/tls_session.h"
#include "platform/tls_trust_openssl.h"

namespace platform {
namespace {

using http_text::JoinLines;

// curl_global_init must run before the first easy handle and is not itself thread-safe, so
// call_once makes concurrent first callers wait for a single init. Its result is not checked; a
// failed init would surface as curl_easy_init returning null in Open.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Taking fewer bytes than given ends the transfer with an error.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  // `user` is the Transfer's raw string, registered as CURLOPT_WRITEDATA in Open.
  auto* body = static_cast<std::string*>(user);
  // Comparing against the bound minus the current size cannot overflow, because body never grows
  // past kMaxAnswerBytes. Example: with kMaxAnswerBytes - 10 bytes held, a 16-byte chunk gives 16
  // > 10, so 0 is returned and the whole answer fails.
  if (size * count > http_text::kMaxAnswerBytes - body->size()) return 0;
  body->append(data, size * count);
  return size * count;
}

// The same trusted certificates as the layer's TLS stream, instead of the
// bundle libcurl was built with.
CURLcode TrustSystemStore(CURL*, void* context, void*) {
  // `context` is the SSL_CTX libcurl is about to use. A false result from UseSystemTrust ends the
  // transfer with CURLE_SSL_CACERT_BADFILE.
  return tls::UseSystemTrust(static_cast<ssl_ctx_st*>(context)) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// The handle is given the addresses of raw and errorText in Open, so a Transfer must keep its
// address and outlive curl_easy_perform.
struct Transfer {
  CurlHandle curl{nullptr, &curl_easy_cleanup};
  std::string raw;
  char errorText[CURL_ERROR_SIZE] = {};
};

// Returns false only when no handle can be created. Every other option is set without checking its
// result.
bool Open(const std::string& url, Transfer* transfer) {
  InitCurlOnce();
  transfer->curl.reset(curl_easy_init());
  CURL* curl = transfer->curl.get();
  if (!curl) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  const bool https = http_text::IsHttpsUrl(url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // An https address never falls back to plain http.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  // Verify the peer's chain, and with 2 require the certificate to match the host name.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Clearing both paths leaves only the store that TrustSystemStore installs.
  curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TrustSystemStore);
  // The same proxy decision as the downloader's; "" makes libcurl connect
  // directly. https passes an HTTP proxy in a CONNECT tunnel.
  const std::optional<ProxyServer> proxy = ProxyFor(https ? "https" : "http", http_text::UrlHost(url));
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
  // Timeouts without signals, which is needed when transfers run on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long{http_text::kConnectTimeoutSeconds});
  // Below 1 byte per second for kStallSeconds counts as stalled and aborts the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long{http_text::kStallSeconds});
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer->raw);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer->errorText);
  return true;
}

// Why a transfer failed, in the layer's words for certificate failures.
std::string FailureText(const Transfer& transfer, CURLcode code, const std::string& url) {
  // errorText is filled by libcurl through CURLOPT_ERRORBUFFER.
  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    // OpenSSL refuses the chain ("SSL certificate problem: <reason>");
    // libcurl itself then checks the name of a chain OpenSSL accepted.
    constexpr std::string_view kChainRefused = "SSL certificate problem: ";
    const std::string_view text = transfer.errorText;
    const std::string host = http_text::UrlHost(url);
    // Example: "SSL certificate problem: unable to get local issuer certificate" gives
    // UntrustedText(host, "unable to get local issuer certificate"); any other text gives
    // WrongHostText.
    return text.starts_with(kChainRefused) ? tls::UntrustedText(host, std::string(text.substr(kChainRefused.size())))
                                           : tls::WrongHostText(host);
  }
  // Open allows only https redirects for an https address, so a redirect to http ends with this
  // code.
  if (code == CURLE_UNSUPPORTED_PROTOCOL && http_text::IsHttpsUrl(url)) {
    return "the https address was redirected to another scheme, which is not followed";
  }
  // libcurl may leave the buffer empty, so the generic text for the code is used instead.
  return transfer.errorText[0] ? transfer.errorText : curl_easy_strerror(code);
}

}  // namespace

std::string HttpGetText(const std::string& url, std::string* error) {
  Transfer transfer;
  if (!Open(url, &transfer)) {
    if (error) *error = "cannot create a transfer";
    return {};
  }
  // Only GET follows redirects; a POST gets back the redirect status itself.
  curl_easy_setopt(transfer.curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  if (const CURLcode code = curl_easy_perform(transfer.curl.get()); code != CURLE_OK) {
    if (error) *error = FailureText(transfer, code, url);
    return {};
  }
  // HTTP error statuses are not transfer failures here, so a 404 body is returned as text.
  return JoinLines(transfer.raw);
}

HttpPostResult HttpPostForm(const std::string& url, const std::string& body, const std::string& agent) {
  HttpPostResult result;
  Transfer transfer;
  if (!Open(url, &transfer)) {
    result.error = "cannot create a transfer";
    return result;
  }
  CURL* curl = transfer.curl.get();
  // The list must live until curl_easy_perform has finished; headerList frees it on every return.
  curl_slist* headers = curl_slist_append(nullptr, (std::string("Content-Type: ") + http_text::kFormContentType).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // POSTFIELDS keeps a pointer rather than a copy, and body outlives the perform. The explicit
  // size lets the body hold zero bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  if (const CURLcode code = curl_easy_perform(curl); code != CURLE_OK) {
    result.error = FailureText(transfer, code, url);
    return result;
  }
  // Set for any status, including 3xx and 4xx, once a response arrived whole.
  result.transferred = true;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  result.body = JoinLines(transfer.raw);
  return result;
}

}  // namespace platform

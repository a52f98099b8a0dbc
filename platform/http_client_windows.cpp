// WinHTTP back end. The proxy is the layer's decision (ProxyFor), not
// WinHTTP's own, so both systems route alike.
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <optional>
#include <utility>

#include "platform/http_client.h"
#include "platform/http_client_text.h"
#include "platform/proxy.h"
#include "platform/tcp_client.h"
#include "platform/tls_session.h"
#include "platform/tls_stream.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

using http_text::JoinLines;

// Deleter for InternetHandle, closing a session, connection or request handle alike.
struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// WinHTTP's errors have their texts in its own module.
std::string HttpErrorText(DWORD error) {
  // FROM_HMODULE with winhttp.dll finds WinHTTP's own codes, and FROM_SYSTEM covers the rest.
  // FormatMessageW allocates the buffer, which LocalFree releases.
  wchar_t* buffer = nullptr;
  const DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    GetModuleHandleW(L"winhttp.dll"), error, 0, reinterpret_cast<wchar_t*>(&buffer),
                                    0, nullptr);
  std::string text = size > 0 ? windows::WideToUtf8(std::wstring_view(buffer, size)) : std::string();
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // With no text found, the bare error number is reported.
  return text.empty() ? "error " + std::to_string(error) : text;
}

// Members are destroyed in reverse order, so the request closes before its connection and the
// connection before its session. The Exchange's address is the callback context, so it must not
// move while Perform runs.
struct Exchange {
  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;
  std::string host;
  INTERNET_PORT port = 0;
  DWORD certificateFailure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a refused certificate
};

// WinHTTP says which check a certificate failed only to a status callback.
void CALLBACK NoteSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, void* information, DWORD length) {
  // The context is the value passed to WinHttpSendRequest. The length check guards the DWORD read.
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context && information && length >= sizeof(DWORD)) {
    reinterpret_cast<Exchange*>(context)->certificateFailure = *static_cast<const DWORD*>(information);
  }
}

// The layer's words for a refused certificate, from the callback's flags or
// the error itself; "" for other errors.
std::string CertificateFailureText(const Exchange& exchange, DWORD error) {
  const DWORD flags = exchange.certificateFailure;
  // The checks run in a fixed order: a name mismatch first, then the authority, then the dates,
  // then any other flag or certificate error.
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) || error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID) {
    return tls::WrongHostText(exchange.host);
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) || error == ERROR_WINHTTP_SECURE_INVALID_CA) {
    return tls::UntrustedText(exchange.host, "its authority is not trusted");
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) || error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID) {
    return tls::UntrustedText(exchange.host, "it has expired or is not yet valid");
  }
  if (flags != 0 || error == ERROR_WINHTTP_SECURE_INVALID_CERT || error == ERROR_WINHTTP_SECURE_CERT_REVOKED) {
    return tls::UntrustedText(exchange.host, "it is invalid or revoked");
  }
  return {};
}

// The layer's own check of the server, for the reason of a refusal WinHTTP
// gives no flags for: Wine refuses such a certificate in the handshake
// itself and calls no status callback. Only a direct connection is asked.
std::string DiagnosedRefusal(const Exchange& exchange) {
  // When a proxy applies, no diagnosis is attempted and "" is returned.
  if (ProxyFor("https", exchange.host)) return {};
  constexpr int kTimeoutMs = http_text::kConnectTimeoutSeconds * 1000;
  ConnectOutcome outcome;
  // A connection of its own, separate from WinHTTP's; failing to connect gives "".
  TcpConnection connection = ConnectTcp(exchange.host, exchange.port, kTimeoutMs, nullptr, &outcome);
  if (outcome != ConnectOutcome::Connected) return {};
  TlsError refusal;
  TlsStream stream = TlsStream::Connect(std::move(connection), exchange.host, kTimeoutMs, nullptr, &refusal);
  const bool certificate = refusal.failure == TlsFailure::Untrusted || refusal.failure == TlsFailure::WrongHost;
  // Only certificate refusals are named; other TLS errors fall through to WinHTTP's text.
  return certificate ? refusal.text : std::string();
}

std::string RequestErrorText(const Exchange& exchange, const std::string& url, DWORD error) {
  // Certificate reasons come first, then the refused redirect, then a diagnosed refusal, and
  // otherwise WinHTTP's message.
  if (std::string text = CertificateFailureText(exchange, error); !text.empty()) return text;
  // This error follows from the redirect policy set in OpenRequest.
  if (error == ERROR_WINHTTP_REDIRECT_FAILED && http_text::IsHttpsUrl(url)) {
    return "the https address was redirected to another scheme, which is not followed";
  }
  if ((error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) &&
      http_text::IsHttpsUrl(url)) {
    if (std::string text = DiagnosedRefusal(exchange); !text.empty()) return text;
  }
  return HttpErrorText(error);
}

// Opens a request for `url` as given (nothing escaped); sets `error` when it
// cannot.
bool OpenRequest(const char* method, const std::string& url, const std::string& agent, bool followRedirects,
                 Exchange* exchange, std::string* error) {
  std::wstring wideUrl;
  if (!windows::Utf8ToWide(url, &wideUrl)) {
    *error = "the address is not valid UTF-8";
    return false;
  }
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Nonzero lengths with null pointers make WinHttpCrackUrl point into wideUrl, so host and path
  // are read from it while it lives.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts)) {
    *error = "not an HTTP address: " + url;
    return false;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  exchange->host = windows::WideToUtf8(host);
  exchange->port = parts.nPort;
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";

  std::wstring wideAgent;
  // GET passes an empty agent, which becomes a null agent in WinHttpOpen.
  windows::Utf8ToWide(agent, &wideAgent);
  // The same proxy decision as the downloader's; a session serves one
  // request. https passes a named proxy in a CONNECT tunnel.
  std::wstring proxyName;
  if (const std::optional<ProxyServer> proxy = ProxyFor(https ? "https" : "http", http_text::UrlHost(url))) {
    // WinHTTP takes a named proxy as "host:port" rather than a URL.
    windows::Utf8ToWide(proxy->host + ":" + std::to_string(proxy->port), &proxyName);
  }
  exchange->session.reset(WinHttpOpen(wideAgent.empty() ? nullptr : wideAgent.c_str(),
                                      proxyName.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                      proxyName.empty() ? WINHTTP_NO_PROXY_NAME : proxyName.c_str(),
                                      WINHTTP_NO_PROXY_BYPASS, 0));
  if (exchange->session) {
    constexpr int kStallMs = http_text::kStallSeconds * 1000;
    // The resolve timeout is 0, meaning no limit. Connecting has half a minute, and sending and
    // receiving a minute each.
    WinHttpSetTimeouts(exchange->session.get(), 0, http_text::kConnectTimeoutSeconds * 1000, kStallMs, kStallMs);
    exchange->connection.reset(WinHttpConnect(exchange->session.get(), host.c_str(), parts.nPort, 0));
  }
  if (exchange->connection) {
    // Escaping is disabled so that the path and query go exactly as given.
    const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                        (https ? WINHTTP_FLAG_SECURE : 0);
    std::wstring wideMethod;
    windows::Utf8ToWide(method, &wideMethod);
    exchange->request.reset(WinHttpOpenRequest(exchange->connection.get(), wideMethod.c_str(), object.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  }
  // Any of the three steps failing lands here. Later steps were skipped, so GetLastError still
  // belongs to the failed one.
  if (!exchange->request) {
    *error = HttpErrorText(GetLastError());
    return false;
  }
  // POST passes false, so a redirect comes back as its own status.
  if (!followRedirects) {
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(exchange->request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  }
  // WinHTTP's default, stated: an https address never falls back to http.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(exchange->request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // Only secure-failure notifications are requested; the context arrives with WinHttpSendRequest.
  WinHttpSetStatusCallback(exchange->request.get(), &NoteSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  return true;
}

// Sends the request with `headers` and `body`, then reads the status and the
// whole body; false with `error` set when no answer came back whole.
bool Perform(Exchange& exchange, const std::string& url, const std::wstring& headers, const std::string& body,
             long* status, std::string* raw, std::string* error) {
  HINTERNET request = exchange.request.get();
  // The body is given both as the optional data and as the total length, so it is sent in this one
  // call. WinHttpReceiveResponse runs only when sending succeeded.
  const bool sent =
      WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                         static_cast<DWORD>(headers.size()), const_cast<char*>(body.data()),
                         static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()),
                         reinterpret_cast<DWORD_PTR>(&exchange)) &&
      WinHttpReceiveResponse(request, nullptr);
  if (!sent) {
    *error = RequestErrorText(exchange, url, GetLastError());
    return false;
  }
  DWORD code = 0;
  DWORD size = sizeof code;
  // Asks for the status as a number rather than text.
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    *error = HttpErrorText(GetLastError());
    return false;
  }
  *status = static_cast<long>(code);
  char buffer[16384];
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request, buffer, sizeof buffer, &read)) {
      *error = HttpErrorText(GetLastError());
      return false;
    }
    // A read of 0 bytes marks the end of the body.
    if (read == 0) return true;
    // The same bound as the libcurl back end: past it, the whole answer fails. Subtracting from
    // the bound cannot overflow, because raw never exceeds it.
    if (read > http_text::kMaxAnswerBytes - raw->size()) {
      *error = "the answer is longer than " + std::to_string(http_text::kMaxAnswerBytes) + " bytes";
      return false;
    }
    raw->append(buffer, read);
  }
}

}  // namespace

std::string HttpGetText(const std::string& url, std::string* error) {
  Exchange exchange;
  std::string reason;
  long status = 0;
  std::string raw;
  if (!OpenRequest("GET", url, "", true, &exchange, &reason) ||
      !Perform(exchange, url, L"", "", &status, &raw, &reason)) {
    if (error) *error = reason;
    return {};
  }
  return JoinLines(raw);
}

HttpPostResult HttpPostForm(const std::string& url, const std::string& body, const std::string& agent) {
  HttpPostResult result;
  Exchange exchange;
  if (!OpenRequest("POST", url, agent, false, &exchange, &result.error)) return result;
  std::wstring headers;
  windows::Utf8ToWide(std::string("Content-Type: ") + http_text::kFormContentType + "\r\n", &headers);
  std::string raw;
  // status is set before the body is read, so a failed read can leave a status while transferred
  // stays false.
  if (!Perform(exchange, url, headers, body, &result.status, &raw, &result.error)) return result;
  result.transferred = true;
  result.body = JoinLines(raw);
  return result;
}

}  // namespace platform

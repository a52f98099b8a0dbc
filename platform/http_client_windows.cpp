// WinHTTP back end. The proxy is the layer's decision (ProxyFor), not
// WinHTTP's own, so both systems route alike.
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <optional>

#include "platform/http_client.h"
#include "platform/http_client_text.h"
#include "platform/proxy.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

using http_text::JoinLines;

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// WinHTTP's errors have their texts in its own module.
std::string HttpErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    GetModuleHandleW(L"winhttp.dll"), error, 0, reinterpret_cast<wchar_t*>(&buffer),
                                    0, nullptr);
  std::string text = size > 0 ? windows::WideToUtf8(std::wstring_view(buffer, size)) : std::string();
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "error " + std::to_string(error) : text;
}

struct Exchange {
  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;
};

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
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts)) {
    *error = "not an HTTP address: " + url;
    return false;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";

  std::wstring wideAgent;
  windows::Utf8ToWide(agent, &wideAgent);
  // The same proxy decision as the downloader's; a session serves one request.
  std::wstring proxyName;
  if (const std::optional<ProxyServer> proxy = ProxyFor("http", http_text::UrlHost(url))) {
    windows::Utf8ToWide(proxy->host + ":" + std::to_string(proxy->port), &proxyName);
  }
  exchange->session.reset(WinHttpOpen(wideAgent.empty() ? nullptr : wideAgent.c_str(),
                                      proxyName.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                      proxyName.empty() ? WINHTTP_NO_PROXY_NAME : proxyName.c_str(),
                                      WINHTTP_NO_PROXY_BYPASS, 0));
  if (exchange->session) {
    constexpr int kStallMs = http_text::kStallSeconds * 1000;
    WinHttpSetTimeouts(exchange->session.get(), 0, http_text::kConnectTimeoutSeconds * 1000, kStallMs, kStallMs);
    exchange->connection.reset(WinHttpConnect(exchange->session.get(), host.c_str(), parts.nPort, 0));
  }
  if (exchange->connection) {
    const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                        (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    std::wstring wideMethod;
    windows::Utf8ToWide(method, &wideMethod);
    exchange->request.reset(WinHttpOpenRequest(exchange->connection.get(), wideMethod.c_str(), object.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  }
  if (!exchange->request) {
    *error = HttpErrorText(GetLastError());
    return false;
  }
  if (!followRedirects) {
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(exchange->request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  }
  return true;
}

// Sends the request with `headers` and `body`, then reads the status and the
// whole body; false with `error` set when no answer came back whole.
bool Perform(HINTERNET request, const std::wstring& headers, const std::string& body, long* status,
             std::string* raw, std::string* error) {
  const bool sent =
      WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                         static_cast<DWORD>(headers.size()), const_cast<char*>(body.data()),
                         static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) &&
      WinHttpReceiveResponse(request, nullptr);
  if (!sent) {
    *error = HttpErrorText(GetLastError());
    return false;
  }
  DWORD code = 0;
  DWORD size = sizeof code;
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
    if (read == 0) return true;
    if (read > http_text::kMaxAnswerBytes - raw->size()) {
      *error = "the answer is longer than " + std::to_string(http_text::kMaxAnswerBytes) + " bytes";
      return false;
    }
    raw->append(buffer, read);
  }
}

}  // namespace

std::string HttpGetText(const std::string& url) {
  Exchange exchange;
  std::string error;
  if (!OpenRequest("GET", url, "", true, &exchange, &error)) return {};
  long status = 0;
  std::string raw;
  if (!Perform(exchange.request.get(), L"", "", &status, &raw, &error)) return {};
  return JoinLines(raw);
}

HttpPostResult HttpPostForm(const std::string& host, const std::string& path, const std::string& body,
                            const std::string& agent) {
  HttpPostResult result;
  Exchange exchange;
  if (!OpenRequest("POST", "http://" + host + path, agent, false, &exchange, &result.error)) return result;
  std::wstring headers;
  windows::Utf8ToWide(std::string("Content-Type: ") + http_text::kFormContentType + "\r\n", &headers);
  std::string raw;
  if (!Perform(exchange.request.get(), headers, body, &result.status, &raw, &result.error)) return result;
  result.transferred = true;
  result.body = JoinLines(raw);
  return result;
}

}  // namespace platform

#pragma once
// What every back end of the HTTP client shares.
#include <cstddef>
#include <string>

namespace platform::http_text {

// A stalled server must not hold the caller forever: give up after a minute
// without a byte, or half a minute without a connection.
inline constexpr int kConnectTimeoutSeconds = 30;
inline constexpr int kStallSeconds = 60;

inline constexpr char kFormContentType[] = "application/x-www-form-urlencoded";

// The most an answer may hold: a check answer is a few kilobytes, and a server
// or a network in between must not make the program hold more. A longer answer
// is refused whole, never cut into a shorter one that might still parse.
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;

// As reading a text transfer line by line and joining the lines with "\r\n".
std::string JoinLines(const std::string& raw);

// "scheme://host[:port]/..." → "host".
std::string UrlHost(const std::string& url);

// True for "https://..." in any letter case: such an address is fetched over
// TLS, and only ever redirected to another https address.
bool IsHttpsUrl(const std::string& url);

}  // namespace platform::http_text

#pragma once
// The bytes of the bridge's one reply per connection.
#include <string>

namespace webbridge {

// The longest callback name answered; longer ones are treated as absent.
inline constexpr size_t kMaxCallbackLength = 128;

// Whether `callback` may be echoed into a script: a plain identifier path of
// ASCII letters, digits, "_", "$" and ".", 1 to kMaxCallbackLength bytes.
// Anything else could inject script into the page that loads the reply.
bool IsPlainCallback(const std::string& callback);

// callback({"name":"<name>","version":"<version>"}), nothing escaped.
std::string BuildJsonpBody(const std::string& callback, const std::string& name,
                           const std::string& version);

// The reply to a request that names another host than the bridge's own.
inline constexpr char kForbiddenReply[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Status line and headers, then (for a non-empty body) the body and "\r\n\r\n",
// which Content-Length counts.
std::string BuildResponse(const std::string& body);

}  // namespace webbridge

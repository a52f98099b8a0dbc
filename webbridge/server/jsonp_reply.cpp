/*
 * Builds the bridge's JSONP reply in three steps: checking that a callback name is a plain
 * identifier path, wrapping a name and version object in a call to that callback, and wrapping the
 * result in an HTTP 200 response. The server builds the body only for a callback that passes the
 * check; an empty body yields headers alone with Content-Length 0.
 */
#include "webbridge/server/jsonp_reply.h"

namespace webbridge {

bool IsPlainCallback(const std::string& callback) {
  if (callback.empty() || callback.size() > kMaxCallbackLength) return false;
  for (unsigned char c : callback) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '_' && c != '$' && c != '.') return false;
  }
  return true;
}

std::string BuildJsonpBody(const std::string& callback, const std::string& name,
                           const std::string& version) {
  return callback + "({\"name\":\"" + name + "\",\"version\":\"" + version + "\"})";
}

std::string BuildResponse(const std::string& body) {
  static constexpr char kTrailer[] = "\r\n\r\n";
  // The trailer is counted in Content-Length: sizeof kTrailer is 5 with its terminator, so a
  // 46-byte body gives 46 + 4 = 50.
  size_t contentLength = body.empty() ? 0 : body.size() + sizeof kTrailer - 1;
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(contentLength) +
                      "\r\nContent-Type: text/html;charset=utf-8\r\nConnection: Keep-Alive\r\n\r\n";
  if (!body.empty()) {
    reply += body;
    reply += kTrailer;
  }
  return reply;
}

}  // namespace webbridge

#pragma once
// Plain HTTP exchanges for the programs above the layer: a text GET and a
// form POST, over http or https. The client honours the configured proxy,
// as the system's does (https through it in a CONNECT tunnel). An https
// server's certificate must be trusted by the system and name the host;
// an https address is never redirected to http.
#include <string>

namespace platform {

// GET of `url` as given (nothing is escaped). The body with every line ended
// by "\r\n"; "" when the server cannot be reached or its answer is longer
// than 1 MiB, with the reason in *error when given. Bodies of error statuses
// are returned like any other.
std::string HttpGetText(const std::string& url, std::string* error = nullptr);

struct HttpPostResult {
  bool transferred = false;  // a status line came back
  long status = 0;
  std::string body;          // lines ended by "\r\n"
  std::string error;         // why nothing came back
};

// POST of `body` to `url` ("http://host[:port]/path" or "https://...") with
// the form content type and the given agent name. An answer longer than
// 1 MiB is not transferred.
HttpPostResult HttpPostForm(const std::string& url, const std::string& body, const std::string& agent);

}  // namespace platform

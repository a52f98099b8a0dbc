#pragma once
// Plain HTTP exchanges for the programs above the layer: a text GET and a
// form POST. The client honours the configured proxy, as the system's does.
#include <string>

namespace platform {

// GET of `url` as given (nothing is escaped). The body with every line ended
// by "\r\n"; "" when the server cannot be reached or its answer is longer
// than 1 MiB. Bodies of error statuses are returned like any other.
std::string HttpGetText(const std::string& url);

struct HttpPostResult {
  bool transferred = false;  // a status line came back
  long status = 0;
  std::string body;          // lines ended by "\r\n"
  std::string error;         // why nothing came back
};

// POST of `body` to http://host/path ("host" or "host:port"; port 80 when not
// given) with the form content type and the given agent name. An answer longer
// than 1 MiB is not transferred.
HttpPostResult HttpPostForm(const std::string& host, const std::string& path,
                            const std::string& body, const std::string& agent);

}  // namespace platform

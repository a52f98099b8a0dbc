#pragma once
// The reference update server: check requests answered from the published
// releases, feedback reports verified and appended to <root>/feedback.log,
// packages served with Range support, optional 301 redirects of package paths,
// and request counters at /_counters for tests.
#include <map>
#include <string>

namespace update_server {

struct ServeOptions {
  std::string root;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::map<std::string, std::string> redirects;  // path -> path
  std::string signKeyFile;  // when set, every check answer is signed with this private key
};

inline constexpr char kFeedbackLogName[] = "feedback.log";

// Binds, prints "update-server listening on http://<host>:<port>" on standard
// output and serves until the process ends. Non-zero when it cannot listen.
int Serve(const ServeOptions& options);

}  // namespace update_server

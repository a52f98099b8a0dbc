/*
 * Serves the update protocol over HTTP from a root folder. Serve checks the bind address, listens,
 * loads the optional signing key and then hands every request to one Routes object until a
 * termination request stops the front. Routes::Answer picks a handler by redirect table, method
 * and path, and counts requests in shared atomic counters. Check requests are answered from the
 * edition's newest published release. Feedback reports are verified before they are appended to
 * the log, and package paths are mapped onto files under <root>/packages once each path segment
 * has been checked.
 */
#include "tools/update-server/server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include "platform/file_io.h"
#include "platform/system_info.h"
#include "platform/termination.h"
#include "tools/update-server/http_front.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/wire.h"
#include "update/check/answer_signature.h"

namespace update_server {
namespace {

constexpr char kControllerPath[] = "/upgrade/controller.ashx";
constexpr char kPackagesPrefix[] = "/packages/";

// GET /_counters reads these counts as text. Each count is an atomic, so the increments and Text's
// loads need no lock.
struct Counters {
  std::atomic<long> total{0}, checkupdate{0}, feedback{0}, packages{0}, redirects{0}, rejected{0};
  std::string Text() const {
    return "total=" + std::to_string(total) + "\ncheckupdate=" + std::to_string(checkupdate) +
           "\nfeedback=" + std::to_string(feedback) + "\npackages=" + std::to_string(packages) +
           "\nredirects=" + std::to_string(redirects) + "\nrejected=" + std::to_string(rejected) + "\n";
  }
};

// A package path below /packages/ that stays inside the folder.
bool IsSafePackagePath(const std::string& relative) {
  if (relative.empty() || relative.find('\\') != std::string::npos || relative.find('\0') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  // The loop runs while start <= size, so the empty last piece after a trailing '/' is still
  // examined. Setting start to end+1 past the final piece ends the loop.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string piece = relative.substr(start, end - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    start = end + 1;
  }
  return true;
}

// Returns the raw query's action value, or empty when it is absent. No handler matches an empty
// action, so such a request keeps its 404.
std::string ActionOf(const HttpRequest& req) {
  auto query = ParseRawQuery(req.target);
  auto it = query.find("action");
  return it == query.end() ? std::string() : it->second;
}

// options_ is kept by reference, so the ServeOptions must outlive the Routes object, as it does in
// Serve.
class Routes {
 public:
  Routes(const ServeOptions& options, std::string signKey)
      : options_(options), packagesFolder_(options.root + "/packages"),
        feedbackLog_(options.root + "/" + kFeedbackLogName), signKey_(std::move(signKey)) {}

  // Every request bumps total, and the status starts at 404 so that any branch setting no status
  // answers Not Found. The redirect table is checked first, for any method; after it, only a POST
  // feedback is served with a method other than GET or HEAD.
  void Answer(const HttpRequest& req, HttpReply& res) {
    ++counters_.total;
    const bool isPackage = req.path.starts_with(kPackagesPrefix);
    if (isPackage) ++counters_.packages;
    res.status = 404;
    if (auto redirect = options_.redirects.find(req.path); redirect != options_.redirects.end()) {
      ++counters_.redirects;
      res.status = 301;
      res.headers.emplace_back("Location", redirect->second);
    } else if (req.path == kControllerPath && req.method == "POST") {
      if (ActionOf(req) == "feedback") TakeFeedback(req, res);
    } else if (req.method != "GET" && req.method != "HEAD") {
      // Nothing else takes a body or changes anything.
    } else if (req.path == kControllerPath) {
      if (ActionOf(req) == "checkupdate") AnswerCheck(req, res);
    } else if (req.path == "/_counters") {
      res.status = 200;
      res.body = counters_.Text();
    } else if (isPackage) {
      // sizeof counts the terminating NUL, hence the -1: "/packages/1/x.zip" becomes "1/x.zip".
      const std::string relative = req.path.substr(sizeof kPackagesPrefix - 1);
      // The relative path is checked before it is joined, so no segment can climb out of
      // packagesFolder_.
      if (IsSafePackagePath(relative) && platform::FileExists(packagesFolder_ + "/" + relative)) {
        res.status = 200;
        res.contentType = "application/zip";
        res.file = packagesFolder_ + "/" + relative;
      }
    }
  }

 private:
  void AnswerCheck(const HttpRequest& req, HttpReply& res) {
    // checkupdate counts every check, refused ones included; rejected counts only the refusals.
    ++counters_.checkupdate;
    auto query = ParseRawQuery(req.target);
    if (!UpdateCheckCodeMatches(query)) {
      ++counters_.rejected;
      res.status = 403;
      res.body = "checkcode does not match the request\n";
      return;
    }
    // operator[] on the local query copy makes a missing productid or client read as empty text.
    std::optional<Release> newest = NewestRelease(options_.root, query["productid"]);
    const bool need = newest && CompareVersions(query["client"], newest->versionCode) < 0;
    // The manifest's package URLs are based on the Host header the client sent.
    const std::string base = "http://" + req.Header("Host");
    res.status = 200;
    res.contentType = "text/xml; charset=utf-8";
    std::string answerSignature;
    // The signed answer binds the edition, the verdict and the offered version (empty when nothing
    // is needed) to the current time. A signing failure answers 500 instead of sending the
    // manifest unsigned.
    if (!signKey_.empty()) {
      const update::SignedAnswer answer{query["productid"], need ? 1 : 0, need ? newest->versionCode : "",
                                        platform::NowEpoch()};
      std::string error;
      if (!update::SignAnswer(signKey_, answer, &answerSignature, &error)) {
        res.status = 500;
        res.body = "cannot sign the answer: " + error + "\n";
        return;
      }
    }
    // Deltas are looked up only when need is true, which also guarantees that newest holds a
    // value.
    res.body = ManifestXml(newest ? &*newest : nullptr, need, base, answerSignature,
                           need ? DeltaFor(*newest, query["client"]) : nullptr);
  }

  void TakeFeedback(const HttpRequest& req, HttpReply& res) {
    ++counters_.feedback;
    // A body that does not parse answers 400, and a parsed one with a wrong checkcode answers 403.
    // Both count as rejected, and neither reaches the log, because the append comes only after
    // these checks.
    std::optional<FeedbackForm> form = ParseFeedbackBody(req.body);
    if (!form || !FeedbackCheckCodeMatches(*form)) {
      ++counters_.rejected;
      res.status = form ? 403 : 400;
      res.body = form ? "checkcode does not match the report\n" : "malformed report\n";
      return;
    }
    // Each accepted report is appended as one line: the raw body followed by a newline.
    if (!platform::AppendToFile(feedbackLog_, req.body + "\n")) {
      std::fprintf(stderr, "update-server: cannot append to %s\n", feedbackLog_.c_str());
      res.status = 500;
      res.body = "the report could not be stored\n";
      return;
    }
    res.status = 200;
    res.body = "OK\n";
  }

  const ServeOptions& options_;
  const std::string packagesFolder_;
  const std::string feedbackLog_;
  const std::string signKey_;  // PEM; empty: answers are not signed
  Counters counters_;
};

}  // namespace

// Returns 2 for an address other than loopback, 1 when listening or reading the key fails, and 0
// once the front has stopped.
int Serve(const ServeOptions& options) {
  if (options.host != "127.0.0.1" && options.host != "localhost") {
    std::fprintf(stderr, "update-server: serves on the loopback address only (127.0.0.1), not %s\n",
                 options.host.c_str());
    return 2;
  }
  HttpFront front;
  std::string error;
  // Port 0 lets the system choose a port; front.port() below reports the one actually bound.
  if (!front.Listen(static_cast<uint16_t>(options.port), &error)) {
    std::fprintf(stderr, "update-server: %s\n", error.c_str());
    return 1;
  }
  std::string signKey;
  if (!options.signKeyFile.empty() && !platform::ReadWholeFile(options.signKeyFile, &signKey)) {
    std::fprintf(stderr, "update-server: cannot read the signing key %s\n", options.signKeyFile.c_str());
    return 1;
  }
  Routes routes(options, std::move(signKey));
  // A termination request ends the server through its own exit path.
  platform::OnTerminationRequest([&front] { front.Stop(); });
  // Flushed at once, because a parent reading this line through a pipe would otherwise wait on the
  // buffer.
  std::printf("update-server listening on http://%s:%d\n", options.host.c_str(), front.port());
  std::fflush(stdout);
  // Blocks until the termination handler calls Stop.
  front.Run([&routes](const HttpRequest& req, HttpReply& res) { routes.Answer(req, res); });
  // Swaps in an empty handler once Run returns, so a later termination request cannot call Stop on
  // front after it is destroyed.
  platform::OnTerminationRequest([] {});
  return 0;
}

}  // namespace update_server

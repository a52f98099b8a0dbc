#include "tools/update-server/server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/file_io.h"
#include "tools/update-server/release_store.h"
#include "tools/update-server/wire.h"

namespace update_server {
namespace {

constexpr char kControllerPath[] = "/upgrade/controller.ashx";
constexpr size_t kWorkers = 128;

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
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string piece = relative.substr(start, end - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    start = end + 1;
  }
  return true;
}

// Streams the file in blocks (Range requests are cut by the library), so a
// package of any size is served with flat memory.
bool ServePackageFile(const std::string& path, httplib::Response& res) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const uint64_t size = std::filesystem::file_size(path, ec);
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (ec || !*file) return false;
  res.set_content_provider(
      static_cast<size_t>(size), "application/zip",
      [file](size_t offset, size_t length, httplib::DataSink& sink) {
        char block[64 * 1024];
        file->clear();
        file->seekg(static_cast<std::streamoff>(offset));
        const size_t want = std::min(length, sizeof block);
        file->read(block, static_cast<std::streamsize>(want));
        const std::streamsize got = file->gcount();
        return got > 0 && sink.write(block, static_cast<size_t>(got));
      });
  return true;
}

std::string ActionOf(const httplib::Request& req) {
  auto query = ParseRawQuery(req.target);
  auto it = query.find("action");
  return it == query.end() ? std::string() : it->second;
}

}  // namespace

int Serve(const ServeOptions& options) {
  httplib::Server server;
  // A worker per connection up to this many: kept-alive clients each hold one,
  // so a handful of workers would leave the rest waiting for a time-out.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // Replies go out in two writes (head, body); without this the second waits
  // for the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  Counters counters;
  std::mutex feedbackLock;
  const std::string packagesFolder = (std::filesystem::path(options.root) / "packages").string();
  std::filesystem::create_directories(packagesFolder);

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    ++counters.total;
    if (req.path.starts_with("/packages/")) ++counters.packages;
    auto redirect = options.redirects.find(req.path);
    if (redirect == options.redirects.end()) return httplib::Server::HandlerResponse::Unhandled;
    ++counters.redirects;
    res.status = 301;
    res.set_header("Location", redirect->second);
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Get(kControllerPath, [&](const httplib::Request& req, httplib::Response& res) {
    if (ActionOf(req) != "checkupdate") {
      res.status = 404;
      return;
    }
    ++counters.checkupdate;
    auto query = ParseRawQuery(req.target);
    if (!UpdateCheckCodeMatches(query)) {
      ++counters.rejected;
      res.status = 403;
      res.set_content("checkcode does not match the request\n", "text/plain");
      return;
    }
    std::optional<Release> newest = NewestRelease(options.root, query["productid"]);
    const bool need = newest && CompareVersions(query["client"], newest->versionCode) < 0;
    const std::string base = "http://" + req.get_header_value("Host");
    res.set_content(ManifestXml(newest ? &*newest : nullptr, need, base), "text/xml; charset=utf-8");
  });

  server.Post(kControllerPath, [&](const httplib::Request& req, httplib::Response& res) {
    if (ActionOf(req) != "feedback") {
      res.status = 404;
      return;
    }
    ++counters.feedback;
    std::optional<FeedbackForm> form = ParseFeedbackBody(req.body);
    if (!form || !FeedbackCheckCodeMatches(*form)) {
      ++counters.rejected;
      res.status = form ? 403 : 400;
      res.set_content(form ? "checkcode does not match the report\n" : "malformed report\n", "text/plain");
      return;
    }
    {
      // Several servers may share one root: the folder lock orders their appends.
      const std::string log = (std::filesystem::path(options.root) / kFeedbackLogName).string();
      std::lock_guard<std::mutex> lock(feedbackLock);
      platform::FolderLock folderLock(log);
      std::ofstream(log, std::ios::binary | std::ios::app) << req.body << "\n";
    }
    res.set_content("OK\n", "text/plain");
  });

  server.Get("/_counters", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(counters.Text(), "text/plain");
  });

  server.Get(R"(/packages/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string relative = req.matches[1];
    if (!IsSafePackagePath(relative) || !ServePackageFile(packagesFolder + "/" + relative, res)) {
      res.status = 404;
    }
  });
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "update-server: cannot listen on %s:%d\n", options.host.c_str(), options.port);
    return 1;
  }
  std::printf("update-server listening on http://%s:%d\n", options.host.c_str(), port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace update_server

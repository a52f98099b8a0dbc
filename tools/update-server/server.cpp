#include "tools/update-server/server.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "tools/update-server/release_store.h"
#include "tools/update-server/wire.h"

namespace update_server {
namespace {

constexpr char kControllerPath[] = "/upgrade/controller.ashx";

struct Counters {
  std::atomic<long> total{0}, checkupdate{0}, feedback{0}, packages{0}, redirects{0}, rejected{0};
  std::string Text() const {
    return "total=" + std::to_string(total) + "\ncheckupdate=" + std::to_string(checkupdate) +
           "\nfeedback=" + std::to_string(feedback) + "\npackages=" + std::to_string(packages) +
           "\nredirects=" + std::to_string(redirects) + "\nrejected=" + std::to_string(rejected) + "\n";
  }
};

std::string ActionOf(const httplib::Request& req) {
  auto query = ParseRawQuery(req.target);
  auto it = query.find("action");
  return it == query.end() ? std::string() : it->second;
}

}  // namespace

int Serve(const ServeOptions& options) {
  httplib::Server server;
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
      std::lock_guard<std::mutex> lock(feedbackLock);
      std::ofstream(std::filesystem::path(options.root) / kFeedbackLogName, std::ios::binary | std::ios::app)
          << req.body << "\n";
    }
    res.set_content("OK\n", "text/plain");
  });

  server.Get("/_counters", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(counters.Text(), "text/plain");
  });

  if (!server.set_mount_point("/packages", packagesFolder)) {
    std::fprintf(stderr, "update-server: cannot serve %s\n", packagesFolder.c_str());
    return 1;
  }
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

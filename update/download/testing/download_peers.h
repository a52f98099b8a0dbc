/*
 * Starts real server processes for download tests, each kept inside a folder the caller gives and
 * bound to a free loopback port: nginx, tinyproxy, and a Python script server used for FTP. Each
 * constructor writes a config file or an argument list and launches a ChildProcess. It then waits
 * until the port accepts a connection or, for scripts, reads a "port N" line. On failure it leaves
 * a reason in error(), which a test checks before using the URL or port. NginxPeer logs the
 * status, Range header, bytes sent and URI of each request. AccessLog parses that log and
 * RangedBytesSent sums it, so tests can measure what segments transferred.
 */
#pragma once
// Real servers for the download tests, each in a private folder on a free
// loopback port: nginx (ranges, a 301, throttled and range-ignoring paths,
// an access log of the bytes it sent) and an FTP server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tcp_socket.h"
#include "platform/testing/child_process.h"
#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "platform/testing/free_port.h"
#include "update/download/testing/download_bytes.h"

namespace update::testing {

inline constexpr const char* kNginx = "/usr/sbin/nginx";
inline constexpr const char* kDebianPython = "/usr/bin/python3";


using platform::testing::FreeLoopbackPort;

// nginx serving `html/` of its folder. Paths: /files/... plain with ranges;
// /slow/... at `limit_rate` per connection; /whole/... answering ranges with
// the whole file; /gzip/... labelled as compressed; /old/NAME redirected
// (301) to /files/NAME.
class NginxPeer {
 public:
  // Pid, logs and every temp path stay under `folder`, and "daemon off" keeps nginx in the
  // foreground under its ChildProcess. The `sent` log format is the layout AccessLog parses, and
  // `limitRate` goes verbatim into the /slow/ location.
  explicit NginxPeer(const fs::path& folder, const std::string& limitRate = "200k") : folder_(folder) {
    if (!fs::exists(kNginx)) {
      error_ = "nginx is missing: install the Debian package nginx-light";
      return;
    }
    // These folders must exist before nginx starts. html holds the served files, logs the two
    // logs, and temp the per-module temp paths.
    for (const char* sub : {"html", "logs", "temp"}) fs::create_directories(folder_ / sub);
    port_ = FreeLoopbackPort();
    const std::string f = folder_.string();
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << f << "/nginx.pid;\nerror_log " << f << "/logs/error.log;\n"
         << "events { worker_connections 128; }\n"
         << "http {\n"
         << "  log_format sent '$status \"$http_range\" $body_bytes_sent $uri';\n"
         << "  access_log " << f << "/logs/access.log sent;\n"
         << "  client_body_temp_path " << f << "/temp/body;\n"
         << "  proxy_temp_path " << f << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << f << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << f << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << f << "/temp/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << ";\n"
         << "    root " << f << "/html;\n"
         << "    location /files/ { }\n"
         << "    location /slow/ { alias " << f << "/html/files/; limit_rate " << limitRate << "; }\n"
         << "    location /whole/ { alias " << f << "/html/files/; max_ranges 0; }\n"
         << "    location /gzip/ { alias " << f << "/html/files/; add_header Content-Encoding gzip; }\n"
         << "    location ~ ^/old/(.*)$ { return 301 /files/$1; }\n"
         << "  }\n}\n";
    WriteFile(folder_ / "nginx.conf", conf.str());
    process_ = std::make_unique<platform::testing::ChildProcess>(
        kNginx, std::vector<std::string>{"-p", f, "-c", f + "/nginx.conf", "-e", f + "/logs/error.log"});
    // Ready once a loopback connect succeeds; on timeout the reason carries nginx's own error log.
    const bool up = platform::testing::Eventually([&] { return platform::ConnectLoopback(port_).valid(); });
    if (!up) error_ = "nginx did not start: " + platform::testing::ReadFile(f + "/logs/error.log");
  }

  const std::string& error() const { return error_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // html/files is served directly under /files/ and aliased by /slow/, /whole/ and /gzip/, so one
  // call makes NAME reachable under all four prefixes and through /old/NAME.
  void Serve(const std::string& name, const std::string& bytes) { WriteFile(folder_ / "html/files" / name, bytes); }

  // One access-log line; `range` is "-" when the request had no Range header, as nginx logs empty
  // variables.
  struct Logged {
    int status;
    std::string range;
    long long bytes;
    std::string uri;
  };
  std::vector<Logged> AccessLog() const {
    std::vector<Logged> lines;
    std::istringstream in(platform::testing::ReadFile((folder_ / "logs/access.log").string()));
    std::string line;
    while (std::getline(in, line)) {
      Logged l{};
      // The quotes split the line: status before them, Range between them, bytes and URI after;
      // lines without two quotes are skipped. Example: `206 "bytes=0-99" 100 /files/a` gives 206,
      // "bytes=0-99", 100, "/files/a".
      std::size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1);
      if (q1 == std::string::npos || q2 == std::string::npos) continue;
      l.status = std::stoi(line.substr(0, q1));
      l.range = line.substr(q1 + 1, q2 - q1 - 1);
      std::istringstream rest(line.substr(q2 + 1));
      rest >> l.bytes >> l.uri;
      lines.push_back(l);
    }
    return lines;
  }
  // Body bytes sent for ranged requests (the segments), after `skip` log lines.
  long long RangedBytesSent(std::size_t skip = 0) const {
    long long total = 0;
    auto lines = AccessLog();
    for (std::size_t i = skip; i < lines.size(); ++i) {
      if (lines[i].range != "-") total += lines[i].bytes;
    }
    return total;
  }

 private:
  fs::path folder_;
  std::uint16_t port_ = 0;
  std::string error_;
  std::unique_ptr<platform::testing::ChildProcess> process_;
};

// A Python server script that prints "port N" when it listens and ends when
// its standard input closes.
class ScriptPeer {
 public:
  // The script path becomes the interpreter's first argument. N after the 5-character "port "
  // prefix becomes port(), and any failure leaves port 0 with `missingHint` in error().
  ScriptPeer(const std::string& script, std::vector<std::string> args, const std::string& missingHint) {
    args.insert(args.begin(), script);
    process_ = std::make_unique<platform::testing::ChildProcess>(kDebianPython, args);
    std::string line;
    if (!fs::exists(kDebianPython) || !process_->ReadLine(&line) || !line.starts_with("port ")) {
      error_ = script + " did not start: " + missingHint;
      return;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }
  // Closing standard input is what ends the script.
  ~ScriptPeer() {
    if (process_) process_->CloseInput();
  }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  std::string error_;
  std::unique_ptr<platform::testing::ChildProcess> process_;
};

// tinyproxy on a free loopback port. `allow` is the client address it admits:
// anything but 127.0.0.1 makes it refuse us (403).
class ProxyPeer {
 public:
  ProxyPeer(const fs::path& folder, const std::string& allow = "127.0.0.1") : folder_(folder) {
    if (!fs::exists(kTinyProxy)) {
      error_ = "tinyproxy is missing: install the Debian package tinyproxy-bin";
      return;
    }
    fs::create_directories(folder_);
    port_ = FreeLoopbackPort();
    const std::string f = folder_.string();
    std::ostringstream conf;
    conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nDisableViaHeader Yes\n"
         << "LogLevel Info\nLogFile \"" << f << "/proxy.log\"\nPidFile \"" << f << "/proxy.pid\"\n"
         << "Allow " << allow << "\n";
    WriteFile(folder_ / "proxy.conf", conf.str());
    process_ = std::make_unique<platform::testing::ChildProcess>(
        kTinyProxy, std::vector<std::string>{"-d", "-c", f + "/proxy.conf"});
    if (!platform::testing::Eventually([&] { return platform::ConnectLoopback(port_).valid(); })) {
      error_ = "tinyproxy did not start: " + Log();
    }
  }
  const std::string& error() const { return error_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Log() const { return platform::testing::ReadFile((folder_ / "proxy.log").string()); }

 private:
  static constexpr const char* kTinyProxy = "/usr/bin/tinyproxy";
  fs::path folder_;
  std::uint16_t port_ = 0;
  std::string error_;
  std::unique_ptr<platform::testing::ChildProcess> process_;
};

// The FTP server of testing/ftp_peer.py with the given accounts ("name:password").
inline std::unique_ptr<ScriptPeer> StartFtpPeer(const fs::path& root, const std::vector<std::string>& accounts,
                                                bool anonymous) {
  // Each account adds a pair, e.g. {"u:p"} gives --root R --user u:p; the caller checks error() on
  // the result.
  std::vector<std::string> args = {"--root", root.string()};
  for (const auto& a : accounts) args.insert(args.end(), {"--user", a});
  if (anonymous) args.push_back("--anonymous");
  return std::make_unique<ScriptPeer>(LT_FTP_PEER_SCRIPT, args, "install the Debian package python3-pyftpdlib");
}

}  // namespace update::testing

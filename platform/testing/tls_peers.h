#pragma once
// The https peers of the test run: one nginx with a test authority, started
// once by ctest (the fixture tls_peers, platform/testing/tls_peers.sh) so that
// the tests of both systems, those under Wine too, reach the same servers.
// Here a test trusts the authority through SSL_CERT_FILE or SSL_CERT_DIR; on
// Windows the fixture adds it to the system's root store (trust_authority).
// Tests share the server, so each serves files under names of its own
// (UniqueName) and reads only their lines of the access log.
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tcp_socket.h"
#include "platform/testing/environment.h"
#include "platform/testing/eventually.h"
#include "platform/testing/files.h"

namespace platform::testing {

class TlsPeers {
 public:
  enum class Listener {
    Https,      // the authority's certificate for localhost and 127.0.0.1
    OtherName,  // the authority's certificate for other.example
    Untrusted,  // a certificate for localhost from an authority no one trusts
    Http,       // plain http
  };

  // Paths on every listener: /files/NAME (ranges), /slow/NAME (200 kB/s per
  // connection), /downgrade/NAME (301 to http://localhost:<http>/files/NAME),
  // /tohttps/NAME (301 to https://localhost:<https>/files/NAME), /upgrade/... (200
  // "received" to any method).
  TlsPeers() {
    const std::optional<std::string> build = GetEnvironment("LT_BUILD_DIR");
    const std::string file = build.value_or(".") + "/tls_peers/peers.ini";
    std::istringstream lines(ReadFile(file));
    for (std::string line; std::getline(lines, line);) {
      if (const size_t equals = line.find('='); equals != std::string::npos) {
        values_[line.substr(0, equals)] = line.substr(equals + 1);
      }
    }
    for (const char* name : {"https", "other_name", "untrusted", "http", "root", "access_log", "authority"}) {
      if (values_[name].empty()) {
        error_ = "the https peers are not running (" + file + " names no " + name +
                 "): run the test through ctest, whose fixture tls_peers starts them";
        return;
      }
    }
  }

  const std::string& error() const { return error_; }

  uint16_t Port(Listener listener) const { return static_cast<uint16_t>(std::stoi(Value(Key(listener)))); }
  std::string Url(Listener listener, const std::string& path, const std::string& host = "localhost") const {
    return std::string(listener == Listener::Http ? "http://" : "https://") + host + ":" +
           std::to_string(Port(listener)) + path;
  }

  // The authority's certificate, and a hashed folder holding it.
  std::string authorityFile() const { return Value("authority"); }
  std::string authorityFolder() const { return Value("authority_folder"); }

  // "<stem>-<random>": a name no other test of the run serves.
  static std::string UniqueName(const std::string& stem) {
    std::random_device entropy;
    return stem + "-" + std::to_string((static_cast<uint64_t>(entropy()) << 32) | entropy());
  }

  // Serves `bytes` as /files/NAME (and /slow/NAME).
  void Serve(const std::string& name, const std::string& bytes) const {
    std::ofstream(Value("root") + "/files/" + name, std::ios::binary) << bytes;
  }

  struct Logged {
    uint16_t port = 0;
    std::string method;
    int status = 0;
    std::string range;  // "-" when none was asked
    long long bytes = 0;
    std::string uri;
  };
  // The requests whose path ends in `name`, in the order nginx logged them.
  std::vector<Logged> Requests(const std::string& name) const {
    std::vector<Logged> found;
    std::istringstream lines(ReadFile(Value("access_log")));
    for (std::string line; std::getline(lines, line);) {
      // "<port> <method> <status> "<range>" <bytes> <uri>"
      const size_t open = line.find('"'), close = line.find('"', open + 1);
      if (open == std::string::npos || close == std::string::npos) continue;
      Logged l;
      std::istringstream head(line.substr(0, open));
      head >> l.port >> l.method >> l.status;
      l.range = line.substr(open + 1, close - open - 1);
      std::istringstream tail(line.substr(close + 1));
      tail >> l.bytes >> l.uri;
      if (l.uri.size() >= name.size() && l.uri.compare(l.uri.size() - name.size(), name.size(), name) == 0) {
        found.push_back(l);
      }
    }
    return found;
  }
  // nginx logs a request once it has ended. Makes a request now and waits
  // for its line: every request that ended before it is logged then, so a
  // test can tell that nothing else was asked.
  bool LoggedUpToNow() const {
    const std::string name = UniqueName("sentinel");
    TcpConnection connection = ConnectLoopback(Port(Listener::Http));
    const std::string request = "GET /files/" + name + " HTTP/1.0\r\n\r\n";
    if (!connection.SendAll(request.data(), request.size())) return false;
    char piece[512];
    while (connection.Receive(piece, sizeof piece, 5000) > 0) {
    }
    return Eventually([&] { return !Requests(name).empty(); });
  }

  // Body bytes sent for ranged requests of `name`, after the first `skip` of its lines.
  long long RangedBytesSent(const std::string& name, size_t skip = 0) const {
    long long total = 0;
    const std::vector<Logged> lines = Requests(name);
    for (size_t i = skip; i < lines.size(); ++i) {
      if (lines[i].range != "-") total += lines[i].bytes;
    }
    return total;
  }

 private:
  static const char* Key(Listener listener) {
    switch (listener) {
      case Listener::Https:
        return "https";
      case Listener::OtherName:
        return "other_name";
      case Listener::Untrusted:
        return "untrusted";
      case Listener::Http:
        return "http";
    }
    return "";
  }
  std::string Value(const std::string& key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
  }

  std::map<std::string, std::string> values_;
  std::string error_;
};

}  // namespace platform::testing

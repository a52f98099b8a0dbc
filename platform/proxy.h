#pragma once
// The proxy that outbound HTTP goes through: the user's (on Linux the
// http_proxy / https_proxy / ftp_proxy and no_proxy variables), unless the
// deployment set one of its own or asked for direct connections. Every proxy
// is spoken to in plain HTTP; https passes it in a CONNECT tunnel.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct ProxyServer {
  std::string host;
  std::uint16_t port = 0;
  std::string url;  // "http://host:port"
};

// "http://host[:port][/]" or "host[:port]" (port 8080 when not given).
std::optional<ProxyServer> ParseProxyServer(std::string_view text);

// Process-wide. "" follows the user's setting; "direct" connects directly;
// anything else must parse as a proxy (false, and nothing changes, otherwise).
bool SetProxyOverride(const std::string& setting);

// The proxy for a URL of `scheme` ("http", "https" or "ftp") on `host`, or
// nullopt for a direct connection.
std::optional<ProxyServer> ProxyFor(std::string_view scheme, std::string_view host);

}  // namespace platform

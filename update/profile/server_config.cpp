#include "update/profile/server_config.h"

#include "base/ini.h"
#include "common/text/ascii.h"
#include "platform/proxy.h"
#include "update/base/update_log.h"

namespace update {
namespace {

constexpr size_t kValueBuffer = 512;

bool IsHostChar(char c) {
  return str::IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::optional<ServerBase> ParseServerBase(std::string_view text) {
  const bool secure = str::StartsWithIgnoreAsciiCase(text, "https://");
  const std::string_view kScheme = secure ? "https://" : "http://";
  if (text.size() <= kScheme.size()) return std::nullopt;
  if (!str::StartsWithIgnoreAsciiCase(text, kScheme)) return std::nullopt;
  std::string_view hostPort = text.substr(kScheme.size());
  if (hostPort.ends_with('/')) hostPort.remove_suffix(1);
  const size_t colon = hostPort.find(':');
  const std::string_view host = hostPort.substr(0, colon);
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (!IsHostChar(c)) return std::nullopt;
  }
  if (colon != std::string_view::npos) {
    const std::string_view port = hostPort.substr(colon + 1);
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
  }
  return ServerBase{std::string(text.substr(0, kScheme.size() + hostPort.size())), std::string(hostPort), secure};
}

ServerAddresses ReadServerAddresses(const std::string& updaterFolder, const Edition& edition) {
  const std::string file = updaterFolder + kServersFileName;
  std::optional<ServerBase> server = ParseServerBase(edition.updateServer);
  const std::string configured = ini::GetString(file, edition.clientType, "UpdateServer", "", kValueBuffer);
  if (!configured.empty()) {
    if (auto parsed = ParseServerBase(configured)) {
      server = std::move(parsed);
    } else {
      // A typing error in the deployment file must not send checks to a
      // half-formed address; the built-in server still answers.
      Log("Servers.ini: UpdateServer is not http(s)://host[:port], kept the built-in server: ", configured);
    }
  }

  // Feedback goes to the host of the edition's own update server, for every
  // edition: the one that checks is the one that hears how the update went.
  ServerAddresses out;
  if (server) {
    out.checkUrl = server->url + kCheckUpdatePath;
    // Reports go the way checks go: an https server hears them over https.
    out.serverHost = server->secure ? "https://" + server->hostPort : server->hostPort;
  }
  out.homePageUrl = ini::GetString(file, edition.clientType, "HomePage", edition.homePage, kValueBuffer);

  // A deployment's own proxy ("http://host:port", or "direct") for checks,
  // feedback and downloads; without it the user's proxy applies.
  const std::string proxy = ini::GetString(file, edition.clientType, "Proxy", "", kValueBuffer);
  if (!proxy.empty() && !platform::SetProxyOverride(proxy)) {
    Log("Servers.ini: Proxy is neither http://host:port nor direct, kept the user's proxy: ", proxy);
  }
  return out;
}

}  // namespace update

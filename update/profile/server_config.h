#pragma once
// The update server and home page of an edition: built-in defaults, which a
// deployment overrides in "Servers.ini" beside the updater:
//   [<clientType>]
//   UpdateServer=http://host[:port] | https://host[:port]
//   HomePage=http://...
//   Proxy=http://host:port | direct   (checks, feedback and downloads; the
//                                     user's proxy when absent)
#include <optional>
#include <string>
#include <string_view>

#include "update/profile/product_editions.h"

namespace update {

inline constexpr char kServersFileName[] = "Servers.ini";
inline constexpr char kCheckUpdatePath[] = "/upgrade/controller.ashx?action=checkupdate";

struct ServerAddresses {
  std::string checkUrl;
  // Where feedback goes: "host[:port]" of an http server, the whole
  // "https://host[:port]" of an https one.
  std::string serverHost;
  std::string homePageUrl;
};

// "http://host[:port]" or "https://host[:port]" (one trailing '/' allowed)
// split into the server without the slash and "host[:port]"; nullopt for
// anything else.
struct ServerBase {
  std::string url;
  std::string hostPort;
  bool secure = false;
};
std::optional<ServerBase> ParseServerBase(std::string_view text);

ServerAddresses ReadServerAddresses(const std::string& updaterFolder, const Edition& edition);

}  // namespace update

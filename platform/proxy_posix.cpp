// Here the proxy variables are the user's whole setting: no desktop's
// settings are read.
#include "platform/proxy_system.h"

namespace platform {

std::optional<ProxyServer> SystemProxyFor(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace platform

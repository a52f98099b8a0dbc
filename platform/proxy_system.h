#pragma once
// The user's proxy as the system's own settings give it, for ProxyFor once
// the override and the proxy variables have not decided.
#include <optional>
#include <string_view>

#include "platform/proxy.h"

namespace platform {

// nullopt: the settings name no proxy for this URL (or there are none).
std::optional<ProxyServer> SystemProxyFor(std::string_view scheme, std::string_view host);

// The system's proxy list ("host:port", or per scheme
// "http=host:port;ftp=host:port", separated by ';' or blanks) and bypass
// list ("*.corp.example;<local>;10.*") applied to a URL.
std::optional<ProxyServer> ProxyFromSettingLists(std::string_view proxies, std::string_view bypass,
                                                 std::string_view scheme, std::string_view host);

}  // namespace platform

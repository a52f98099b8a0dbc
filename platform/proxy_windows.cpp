// The user's Internet settings. A proxy auto-configuration script is not
// run: only the settings' fixed proxy is followed.
#include <windows.h>
#include <winhttp.h>

#include "platform/proxy_system.h"
#include "platform/windows_text.h"

namespace platform {

std::optional<ProxyServer> SystemProxyFor(std::string_view scheme, std::string_view host) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  const std::string proxies = config.lpszProxy ? windows::WideToUtf8(config.lpszProxy) : "";
  const std::string bypass = config.lpszProxyBypass ? windows::WideToUtf8(config.lpszProxyBypass) : "";
  // The strings are the caller's to free.
  for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
    if (text) GlobalFree(text);
  }
  return ProxyFromSettingLists(proxies, bypass, scheme, host);
}

}  // namespace platform

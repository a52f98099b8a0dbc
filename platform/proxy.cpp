/*
 * Chooses the HTTP proxy for a scheme and host. A process-wide override set by SetProxyOverride
 * comes first: "direct" means none, and any other non-empty value is a proxy address. Otherwise
 * the scheme's proxy environment variable applies, filtered by no_proxy, and without such a
 * variable SystemProxyFor decides. ProxyFromSettingLists reads system-style lists: proxies as
 * "scheme=server" or bare entries, and a bypass list of host patterns. Each chosen address goes
 * through ParseProxyServer, which accepts only plain HTTP proxies without credentials and uses
 * port 8080 when none is given.
 */
#include "platform/proxy.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "common/text/ascii.h"
#include "platform/proxy_system.h"

namespace platform {
namespace {

constexpr std::uint16_t kDefaultProxyPort = 8080;
constexpr char kDirect[] = "direct";

std::mutex g_lock;
std::string g_override;  // guarded by g_lock

std::string Variable(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  // An empty lower-case value falls through to the upper-case name.
  if (!value || !*value) value = std::getenv(upper);
  return value ? value : "";
}

// no_proxy: comma-separated host names or domain suffixes ("example.com"
// and ".example.com" both cover "a.example.com"), ports ignored, "*" for all.
bool Bypassed(std::string_view host, std::string_view noProxy) {
  while (!noProxy.empty()) {
    const size_t comma = noProxy.find(',');
    std::string_view entry = str::Trim(noProxy.substr(0, comma));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    // A ':' is treated as a port only when the entry has no ']', so a bracketed IPv6 address keeps
    // its colons.
    if (const size_t colon = entry.rfind(':'); colon != std::string_view::npos && entry.find(']') == std::string_view::npos) {
      entry = entry.substr(0, colon);
    }
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    if (entry == "*" || str::EqualsIgnoreAsciiCase(host, entry)) return true;
    // Suffix match on a label boundary: entry "example.com" covers "a.example.com" but not
    // "badexample.com", whose character before the suffix is not '.'.
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        str::EqualsIgnoreAsciiCase(host.substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

// The next entry of a list separated by ';' or blanks; "" at its end.
std::string_view NextEntry(std::string_view* list) {
  constexpr std::string_view kSeparators = "; \t\r\n";
  const size_t start = list->find_first_not_of(kSeparators);
  if (start == std::string_view::npos) {
    *list = {};
    return {};
  }
  list->remove_prefix(start);
  const size_t end = std::min(list->find_first_of(kSeparators), list->size());
  std::string_view entry = list->substr(0, end);
  list->remove_prefix(end);
  return entry;
}

// Case-insensitive, '*' standing for any run of characters.
bool MatchesPattern(std::string_view text, std::string_view pattern) {
  // Backtracking match: star is the last '*' seen and resume is where the text after it began. On
  // a mismatch, the star takes one more character; "*.corp" against "a.b.corp" retries from each
  // character until ".corp" lines up.
  size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && str::AsciiLower(pattern[p]) == str::AsciiLower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The system's bypass list: host patterns, "<local>" for names without a dot.
bool BypassedBySettings(std::string_view host, std::string_view bypass) {
  for (std::string_view entry = NextEntry(&bypass); !entry.empty(); entry = NextEntry(&bypass)) {
    if (entry == "<local>") {
      // "<local>" covers only names without a dot, such as "intranet".
      if (host.find('.') == std::string_view::npos) return true;
      continue;
    }
    if (const size_t scheme = entry.find("://"); scheme != std::string_view::npos) entry.remove_prefix(scheme + 3);
    // A scheme and a port are removed from the pattern, because only the host is compared.
    if (const size_t colon = entry.rfind(':'); colon != std::string_view::npos) entry = entry.substr(0, colon);
    if (MatchesPattern(host, entry)) return true;
  }
  return false;
}

}  // namespace

std::optional<ProxyServer> ProxyFromSettingLists(std::string_view proxies, std::string_view bypass,
                                                 std::string_view scheme, std::string_view host) {
  // The bypass list is checked before any proxy is chosen.
  if (BypassedBySettings(host, bypass)) return std::nullopt;
  std::string_view forAll;
  for (std::string_view entry = NextEntry(&proxies); !entry.empty(); entry = NextEntry(&proxies)) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      // The first bare entry is kept as a fallback, while an entry for this scheme wins at once.
      // With "http=p1:80;p2", http gets p1:80 and https gets p2.
      if (forAll.empty()) forAll = entry;
    } else if (str::EqualsIgnoreAsciiCase(entry.substr(0, equals), scheme)) {
      return ParseProxyServer(entry.substr(equals + 1));
    }
  }
  if (forAll.empty()) return std::nullopt;
  return ParseProxyServer(forAll);
}

std::optional<ProxyServer> ParseProxyServer(std::string_view text) {
  text = str::Trim(text);
  if (str::StartsWithIgnoreAsciiCase(text, "http://")) text.remove_prefix(7);
  else if (text.find("://") != std::string_view::npos) return std::nullopt;  // only HTTP proxies are spoken
  while (text.ends_with('/')) text.remove_suffix(1);
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) return std::nullopt;  // no credentials
  ProxyServer proxy;
  proxy.port = kDefaultProxyPort;
  // When there is no ':', substr(0, npos) takes the whole text as the host.
  const size_t colon = text.rfind(':');
  proxy.host = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    // At most 5 digits, so value cannot overflow before the range check.
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    proxy.port = static_cast<std::uint16_t>(value);
  }
  if (proxy.host.empty() || proxy.host.find_first_of("/ ") != std::string::npos) return std::nullopt;
  proxy.url = "http://" + proxy.host + ":" + std::to_string(proxy.port);
  return proxy;
}

bool SetProxyOverride(const std::string& setting) {
  // The setting is validated before the lock is taken; "" clears the override, and "direct" in any
  // case turns the proxy off.
  if (!setting.empty() && !str::EqualsIgnoreAsciiCase(setting, kDirect) && !ParseProxyServer(setting)) return false;
  std::lock_guard<std::mutex> lock(g_lock);
  g_override = setting;
  return true;
}

std::optional<ProxyServer> ProxyFor(std::string_view scheme, std::string_view host) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (str::EqualsIgnoreAsciiCase(g_override, kDirect)) return std::nullopt;
    // Once accepted, an override hides both the environment variables and the system settings.
    if (!g_override.empty()) return ParseProxyServer(g_override);
  }
  const std::string setting = scheme == "ftp"     ? Variable("ftp_proxy", "FTP_PROXY")
                              : scheme == "https" ? Variable("https_proxy", "HTTPS_PROXY")
                                                  : Variable("http_proxy", "HTTP_PROXY");
  if (setting.empty()) {
    // No variable for this scheme: the system's settings, where it has any.
    return SystemProxyFor(scheme, host);
  }
  if (Bypassed(host, Variable("no_proxy", "NO_PROXY"))) return std::nullopt;
  return ParseProxyServer(setting);
}

}  // namespace platform

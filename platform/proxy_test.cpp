/*
 * Checks how a proxy is chosen: how proxy addresses are parsed, the order in which the override,
 * the proxy variables and the system settings decide, and how the system's setting lists are read.
 * The first test changes process-wide state (environment variables and the override) and removes
 * the variables again at its end, leaving the override at "", the user's setting. On Windows a
 * further test replaces the current user's Internet connection record in the registry and puts the
 * old one back when it ends.
 */
#include "platform/proxy.h"
#include "platform/proxy_system.h"
#include "platform/testing/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace platform {
namespace {

TEST(ProxyTest, ServersParseAndTheUsersVariablesOrTheOverrideDecide) {
  // Refused cases: an https proxy, since every proxy is spoken to in plain HTTP; credentials
  // before the host; port 0; an empty host; a port above 65535. An accepted url is canonical:
  // "proxy.lan" gains :8080 and a trailing slash is dropped.
  struct Parsed {
    const char* text;
    const char* url;  // nullptr: refused
  } parsed[] = {
      {"http://proxy.lan:3128/", "http://proxy.lan:3128"}, {"proxy.lan:3128", "http://proxy.lan:3128"},
      {"proxy.lan", "http://proxy.lan:8080"},              {"https://proxy.lan:3128", nullptr},
      {"http://user:pw@proxy.lan:3128", nullptr},          {"http://proxy.lan:0", nullptr},
      {"http://:3128", nullptr},                           {"http://proxy.lan:99999", nullptr},
  };
  for (const auto& p : parsed) {
    auto proxy = ParseProxyServer(p.text);
    if (!p.url) {
      EXPECT_FALSE(proxy.has_value()) << p.text;
      continue;
    }
    // ASSERT ends the test here, so a wrongly refused address never reaches the dereference on the
    // next line.
    ASSERT_TRUE(proxy.has_value()) << p.text;
    EXPECT_EQ(proxy->url, p.url);
  }

  // These variables belong to the whole process, so the routes below hold only while nothing else
  // sets them; ftp_proxy is removed so the ftp route shows that neither http_proxy nor https_proxy
  // stands in for it.
  platform::testing::SetEnvironment("http_proxy", "http://user-proxy:3128");
  platform::testing::SetEnvironment("https_proxy", "http://tls-proxy:3129");
  platform::testing::UnsetEnvironment("ftp_proxy");
  platform::testing::SetEnvironment("no_proxy", "localhost, .corp.example ,10.0.0.7:80");
  struct Route {
    const char* scheme;
    const char* host;
    const char* via;  // nullptr: direct
  } routes[] = {
      {"http", "update.example.com", "http://user-proxy:3128"},
      {"http", "LOCALHOST", nullptr},
      {"http", "a.corp.example", nullptr},
      {"http", "corp.example", nullptr},
      {"http", "notcorp.example", "http://user-proxy:3128"},
      {"http", "10.0.0.7", nullptr},
      {"ftp", "files.example.com", nullptr},  // ftp_proxy is not set
      {"https", "update.example.com", "http://tls-proxy:3129"},
      {"https", "a.corp.example", nullptr},
  };
  for (const auto& r : routes) {
    auto proxy = ProxyFor(r.scheme, r.host);
    // Presence is compared first and the url only when both sides have one, so a nullopt is never
    // dereferenced and a wrong presence is reported once.
    EXPECT_EQ(proxy.has_value(), r.via != nullptr) << r.scheme << " " << r.host;
    if (proxy && r.via) {
      EXPECT_EQ(proxy->url, r.via) << r.host;
    }
  }

  EXPECT_FALSE(SetProxyOverride("not a proxy://x"));
  EXPECT_EQ(ProxyFor("http", "update.example.com")->url, "http://user-proxy:3128") << "a refused override changes nothing";
  // The deployment's proxy wins over no_proxy ("localhost" is proxied) and over the missing
  // ftp_proxy.
  ASSERT_TRUE(SetProxyOverride("http://deploy-proxy:8000"));
  EXPECT_EQ(ProxyFor("http", "localhost")->url, "http://deploy-proxy:8000");
  EXPECT_EQ(ProxyFor("ftp", "files.example.com")->url, "http://deploy-proxy:8000");
  // "direct" wins over http_proxy; "" then hands the decision back to the variables.
  ASSERT_TRUE(SetProxyOverride("direct"));
  EXPECT_FALSE(ProxyFor("http", "update.example.com").has_value());
  ASSERT_TRUE(SetProxyOverride(""));
  EXPECT_EQ(ProxyFor("http", "update.example.com")->url, "http://user-proxy:3128");
  // Without this cleanup the variables would leak into later tests in the same process.
  platform::testing::UnsetEnvironment("http_proxy");
  platform::testing::UnsetEnvironment("https_proxy");
  platform::testing::UnsetEnvironment("no_proxy");
}

// Drives the list parser alone, with no system or environment involved: per-scheme entries against
// a plain "host:port" entry, separators and empty entries, and bypass patterns.
TEST(ProxyTest, TheSystemsSettingListsChooseBySchemeAndBypassByPattern) {
  struct Case {
    const char* proxies;
    const char* bypass;
    const char* scheme;
    const char* host;
    const char* via;  // nullptr: direct
  } cases[] = {
      {"proxy.lan:3128", "", "http", "update.example.com", "http://proxy.lan:3128"},
      {"proxy.lan:3128", "", "ftp", "files.example.com", "http://proxy.lan:3128"},  // one proxy for every scheme
      {"http=web:80;ftp=files:21", "", "ftp", "files.example.com", "http://files:21"},
      {"https=secure:443 http=http://web:81", "", "http", "a.example", "http://web:81"},
      {"https=secure:443", "", "http", "a.example", nullptr},  // nothing for http
      {"https=secure:443 http=http://web:81", "", "https", "a.example", "http://secure:443"},
      {"socks=s:1080;;  ;fallback:8000", "", "http", "a.example", "http://fallback:8000"},
      {"", "", "http", "a.example", nullptr},
      {"proxy.lan:3128", "*.corp.example;<local>", "http", "a.CORP.example", nullptr},
      {"proxy.lan:3128", "*.corp.example;<local>", "http", "corp.example", "http://proxy.lan:3128"},
      {"proxy.lan:3128", "*.corp.example;<local>", "http", "intranet", nullptr},
      {"proxy.lan:3128", "10.*  http://build:8080", "http", "10.1.2.3", nullptr},
      {"proxy.lan:3128", "10.*  http://build:8080", "http", "build", nullptr},
      {"proxy.lan:3128", "10.*", "http", "110.1.2.3", "http://proxy.lan:3128"},
      {"user:pw@proxy.lan:3128", "", "http", "a.example", nullptr},  // refused like any malformed proxy
  };
  for (const Case& c : cases) {
    auto proxy = ProxyFromSettingLists(c.proxies, c.bypass, c.scheme, c.host);
    EXPECT_EQ(proxy.has_value(), c.via != nullptr) << c.proxies << " | " << c.bypass << " | " << c.host;
    if (proxy && c.via) {
      EXPECT_EQ(proxy->url, c.via) << c.proxies << " | " << c.host;
    }
  }
}

}  // namespace
}  // namespace platform

#ifdef _WIN32
#include <windows.h>

#include <vector>

namespace platform {
namespace {

// The Internet settings' connection record, as the system's settings page
// writes it: a header, then the proxy list and the bypass list, each with
// its length.
class ScopedConnectionSettings {
 public:
  // Saves the current value (if any) before writing the test record, so the destructor can restore
  // it or delete the value it added.
  ScopedConnectionSettings(const std::string& proxies, const std::string& bypass) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    DWORD size = 0;
    // A first query with no buffer reports the size; the second read fills saved_. hadValue_ is
    // set only if that second read succeeds.
    if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      saved_.resize(size);
      hadValue_ = RegQueryValueExW(key_, kValue, nullptr, nullptr, saved_.data(), &size) == ERROR_SUCCESS;
    }
    std::string record;
    // Appends a value's four bytes in memory order, as the record's header and length fields are
    // laid out.
    auto word = [&record](uint32_t value) { record.append(reinterpret_cast<const char*>(&value), 4); };
    // The flags word sets both the direct and the fixed-proxy bits, so the fixed proxy list
    // written below is in force.
    constexpr uint32_t kMagic = 0x46, kDirect = 1, kFixedProxy = 2;
    word(kMagic);
    word(1);  // a change counter
    word(kDirect | kFixedProxy);
    word(static_cast<uint32_t>(proxies.size()));
    record += proxies;
    word(static_cast<uint32_t>(bypass.size()));
    record += bypass;
    word(0);  // no auto-configuration script
    record.append(32, '\0');
    RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(record.data()),
                   static_cast<DWORD>(record.size()));
  }
  // Put the old record back, or remove the value when there was none, so the user's real settings
  // outlive the test.
  ~ScopedConnectionSettings() {
    if (hadValue_) {
      RegSetValueExW(key_, kValue, 0, REG_BINARY, saved_.data(), static_cast<DWORD>(saved_.size()));
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }
  ScopedConnectionSettings(const ScopedConnectionSettings&) = delete;
  ScopedConnectionSettings& operator=(const ScopedConnectionSettings&) = delete;

 private:
  static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr wchar_t kValue[] = L"DefaultConnectionSettings";
  HKEY key_ = nullptr;
  std::vector<BYTE> saved_;
  bool hadValue_ = false;
};

// Both spellings of the http and ftp variables are removed for the test's duration, so the
// Internet settings decide; ScopedEnvironment restores them afterwards.
TEST(ProxyTest, WithoutAVariableTheUsersInternetSettingsApply) {
  platform::testing::ScopedEnvironment http("http_proxy", std::nullopt);
  platform::testing::ScopedEnvironment upperHttp("HTTP_PROXY", std::nullopt);
  platform::testing::ScopedEnvironment ftp("ftp_proxy", std::nullopt);
  platform::testing::ScopedEnvironment upperFtp("FTP_PROXY", std::nullopt);
  ScopedConnectionSettings settings("http=web-proxy:3128;ftp=file-proxy:2121", "*.corp.example;<local>");
  EXPECT_EQ(ProxyFor("http", "update.example.com").value_or(ProxyServer{}).url, "http://web-proxy:3128");
  EXPECT_EQ(ProxyFor("ftp", "files.example.com").value_or(ProxyServer{}).url, "http://file-proxy:2121");
  // "*.corp.example" in the bypass list sends build.corp.example direct.
  EXPECT_FALSE(ProxyFor("http", "build.corp.example").has_value());
  // "<local>" sends the dotless host "intranet" direct.
  EXPECT_FALSE(ProxyFor("http", "intranet").has_value());
  // Set after the settings were installed, the variable wins over the fixed proxy in them.
  platform::testing::ScopedEnvironment variable("http_proxy", "http://variable-proxy:8000");
  EXPECT_EQ(ProxyFor("http", "update.example.com").value_or(ProxyServer{}).url, "http://variable-proxy:8000")
      << "the variable comes first";
}

}  // namespace
}  // namespace platform
#endif

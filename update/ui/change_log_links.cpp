#include "update/ui/change_log_links.h"

#include "base/codepage.h"
#include "common/text/ascii.h"
#include "platform/process.h"
#include "update/base/update_log.h"

namespace update {
namespace {

bool IsWebAddress(const std::string& url) {
  if (!str::StartsWithIgnoreAsciiCase(url, "http://") && !str::StartsWithIgnoreAsciiCase(url, "https://"))
    return false;
  // Spaces and control characters have no place in an address a page links to.
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

}  // namespace

int OpenChangeLogLink(platform::ControlContainer*, const std::string& url) {
  if (!IsWebAddress(url)) {
    LogAcp("更新日志中的链接不是网址，不打开：", url);
    return 1;
  }
  const int answer = platform::OpenUrl(codepage::AcpToUtf8(url));
  if (answer <= 32) LogAcp("无法用浏览器打开链接：", url);
  return 1;
}

}  // namespace update

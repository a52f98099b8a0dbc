#include "platform/system_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace platform {

std::string SystemCodePageName() {
  // LUMITRACK_CODEPAGE pins the code page (tests of GBK machines).
  if (const char* pinned = std::getenv("LUMITRACK_CODEPAGE"); pinned && *pinned) return pinned;
  // The environment's locale is fixed for the process; reading it costs a
  // locale load, which every log line would pay.
  static const std::string fromEnvironment = [] {
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (!loc) return std::string("UTF-8");
    std::string cs = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    if (cs.empty() || cs == "ANSI_X3.4-1968" || cs == "ASCII") return std::string("UTF-8");
    return cs;
  }();
  return fromEnvironment;
}

}  // namespace platform

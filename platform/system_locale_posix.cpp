#include "platform/system_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace platform {

std::string SystemCodePageName() {
  // LUMITRACK_CODEPAGE pins the code page (tests of GBK machines).
  if (const char* pinned = std::getenv("LUMITRACK_CODEPAGE"); pinned && *pinned) return pinned;
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (!loc) return "UTF-8";
  std::string cs = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  if (cs.empty() || cs == "ANSI_X3.4-1968" || cs == "ASCII") return "UTF-8";
  return cs;
}

}  // namespace platform

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/system_locale.h"

namespace platform {

std::string SystemCodePageName() {
  // LUMITRACK_CODEPAGE pins the code page (tests of GBK machines).
  if (const char* pinned = std::getenv("LUMITRACK_CODEPAGE"); pinned && *pinned) return pinned;
  const UINT codePage = GetACP();
  return codePage == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(codePage);
}

}  // namespace platform

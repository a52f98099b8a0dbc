#pragma once
#include <string>

namespace platform {

// iconv name of the system code page: the locale's character set, with the
// bare C/POSIX locale taken as UTF-8 (as current runtimes do).
std::string SystemCodePageName();

}  // namespace platform

#pragma once
// What makes a path absolute, by the rules of each system, as pure text: a
// path that does not depend on the working folder (or, on Windows, on the
// current drive).
#include <string_view>

namespace platform {

enum class PathRules { kPosix, kWindows };

#ifdef _WIN32
inline constexpr PathRules kSystemPathRules = PathRules::kWindows;
#else
inline constexpr PathRules kSystemPathRules = PathRules::kPosix;
#endif

// POSIX: a leading '/'. Windows: a drive letter, ':' and a separator
// ("C:\", "c:/"), or a UNC or device prefix of two separators ("\\server\share",
// "\\?\C:\"). "C:x" and "\x" hang on the current folder or drive, so they are not.
bool IsAbsolutePath(std::string_view path, PathRules rules = kSystemPathRules);

}  // namespace platform

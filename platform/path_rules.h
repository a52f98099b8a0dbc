#pragma once
// What makes a path absolute, by the rules of each system, as pure text: a
// path that does not depend on the working folder (or, on Windows, on the
// current drive).
#include <filesystem>
#include <string>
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

// Above the layer a path is UTF-8 with '/' between its parts. A path the
// system gives (Windows: '\\' as well) is spelt that way with this; on POSIX
// '\\' is a byte of a name and stays.
std::string SlashSeparated(std::string_view path, PathRules rules = kSystemPathRules);

// The standard library's paths, to and from the layer's spelling: UTF-8 in
// (not the Windows code page), '/'-separated UTF-8 out.
std::filesystem::path FsPath(const std::string& path);
std::string PathText(const std::filesystem::path& path);

}  // namespace platform

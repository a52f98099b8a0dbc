/*
 * Classifies and respells paths as plain text and never touches the filesystem. FsPath and
 * PathText convert through char8_t strings, so the bytes are read and written as UTF-8 rather than
 * in the narrow system encoding, and the generic form always yields '/' separators.
 */
#include "platform/path_rules.h"

namespace platform {
namespace {

bool IsWindowsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool IsAbsolutePath(std::string_view path, PathRules rules) {
  if (rules == PathRules::kPosix) return !path.empty() && path.front() == '/';
  // Needs the third character: "C:x" and "C:" both fail here and fall through to the two-separator
  // test.
  if (path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == ':' && IsWindowsSeparator(path[2])) return true;
  return path.size() >= 2 && IsWindowsSeparator(path[0]) && IsWindowsSeparator(path[1]);
}

std::string SlashSeparated(std::string_view path, PathRules rules) {
  std::string text(path);
  if (rules == PathRules::kWindows)
    for (char& c : text)
      if (c == '\\') c = '/';
  return text;
}

std::filesystem::path FsPath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace platform

#pragma once
// ASCII-only text helpers. Names, switches and protocol words compare without
// regard to ASCII letter case; the locale's tolower would also fold bytes of
// multi-byte characters, which must stay as they are.
#include <string>
#include <string_view>

namespace str {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreAsciiCase(std::string_view s, std::string_view prefix);
// Position of `needle` in `haystack` ignoring ASCII case, or npos.
size_t FindIgnoreAsciiCase(std::string_view haystack, std::string_view needle);

// Blanks are space, tab, CR, LF, VT and FF.
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
std::string_view Trim(std::string_view s);
std::string_view TrimLeft(std::string_view s);
std::string_view TrimRight(std::string_view s);

}  // namespace str

/*
 * Builds the string forms of the ASCII case and blank helpers. Each works byte by byte through the
 * one-character constexpr versions, so bytes at or above 0x80 pass through unchanged.
 */
#include "common/text/ascii.h"

#include <algorithm>

namespace str {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool StartsWithIgnoreAsciiCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreAsciiCase(s.substr(0, prefix.size()), prefix);
}

size_t FindIgnoreAsciiCase(std::string_view haystack, std::string_view needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
  // std::search returns begin for an empty needle, so an empty needle is found at 0, even in an
  // empty haystack. For any other needle, reaching end means there is no match.
  return it == haystack.end() && !needle.empty() ? std::string_view::npos
                                                 : static_cast<size_t>(it - haystack.begin());
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The results are views into s, so they live only as long as the text that s refers to.
std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

}  // namespace str

#pragma once
#include <string>
#include <string_view>

namespace str {

// Appends the UTF-8 form of `codePoint`; a surrogate or a value beyond
// U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);

// True when `s` is well-formed UTF-8: no overlong form, no surrogate, nothing
// beyond U+10FFFF, no character cut short.
bool IsValidUtf8(std::string_view s);

}  // namespace str

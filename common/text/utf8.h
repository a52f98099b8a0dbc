#pragma once
#include <string>

namespace str {

// Appends the UTF-8 form of `codePoint`; a surrogate or a value beyond
// U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace str

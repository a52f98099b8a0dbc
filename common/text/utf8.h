#pragma once
// The one reader and writer of UTF-8 and UTF-16 in the tree.
//
// Conversions never stop on bad input: each byte that does not begin a
// well-formed UTF-8 character (an overlong form, an encoded surrogate, a value
// beyond U+10FFFF, a character cut short, a stray continuation byte) becomes
// U+FFFD and reading goes on at the next byte, as the code-page converters do
// for every other code page; each unpaired UTF-16 surrogate becomes U+FFFD.
// The validators refuse exactly what the conversions replace.
#include <string>
#include <string_view>

namespace str {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends the UTF-8 form of `codePoint`; a surrogate or a value beyond
// U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);

bool IsValidUtf8(std::string_view s);
bool IsValidUtf16(std::u16string_view s);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// wchar_t text is UTF-16 on Windows and UTF-32 elsewhere; in UTF-32 a
// surrogate or a value beyond U+10FFFF is replaced like a lone surrogate.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

}  // namespace str

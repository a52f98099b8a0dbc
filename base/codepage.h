#pragma once
// Conversions between the system code page, wide text and UTF-8.
//
// Bad input never stops a conversion: every byte that does not start a valid
// character of the source becomes U+FFFD in wide or UTF-8 text, and every
// character that the target code page cannot hold becomes '?'. A code page
// unknown to the converter gives empty text.
#include <string>
#include <string_view>

namespace codepage {

std::string SystemName();

std::wstring AcpToWide(std::string_view acp);
std::string WideToAcp(std::wstring_view wide);
std::string AcpToUtf8(std::string_view acp);
std::string Utf8ToAcp(std::string_view utf8);
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// Windows code page numbers (936, 1252, 65001, ...); 0 means the system's.
std::string NameOf(unsigned codePage);
std::wstring ToWide(unsigned codePage, std::string_view bytes);
std::string FromWide(unsigned codePage, std::wstring_view wide);

// Length of the longest prefix of at most maxBytes system-code-page bytes that
// does not end inside a multi-byte character.
size_t WholeCharPrefix(std::string_view acp, size_t maxBytes);

}  // namespace codepage

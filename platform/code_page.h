#pragma once
// Text in a named code page to and from wide text, by the system's converter.
// Code pages are named "UTF-8", "GB18030", "CP<number>", or the system's own
// name (platform/system_locale.h).
//
// Bad input never stops a conversion: every byte that does not start a valid
// character of the source becomes U+FFFD, and every character that the target
// cannot hold becomes '?' (U+FFFD when the target is UTF-8). A code page the
// converter does not know gives empty text. UTF-8 is read and written by
// common/text/utf8.h, so it follows one policy on every system.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::wstring DecodeCodePage(const std::string& codePage, std::string_view bytes);
std::string EncodeCodePage(const std::string& codePage, std::wstring_view wide);

// How many bytes at the end of `bytes` begin a character without finishing it
// (0 when the text ends on a whole character).
size_t IncompleteTailBytes(const std::string& codePage, std::string_view bytes);

}  // namespace platform

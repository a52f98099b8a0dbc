#pragma once
// Windows back end only: the layer's UTF-8 text to and from the system's
// UTF-16, for file names and other system calls.
#include <string>
#include <string_view>

namespace platform::windows {

// Strict: false for text that is not valid UTF-8, so a damaged name never
// opens a different file. The other way, lone surrogates become U+FFFD
// (common/text/utf8.h).
bool Utf8ToWide(std::string_view utf8, std::wstring* wide);
std::string WideToUtf8(std::wstring_view wide);

// The file-name form of a UTF-8 path: "" when it is not valid UTF-8 or holds
// a NUL, which the system then refuses as a name.
std::wstring WidePath(std::string_view utf8);

// A path the system answered, as the layer gives paths: UTF-8 with '/'.
std::string PathFromWide(std::wstring_view wide);

// The system's message for an error code (GetLastError), in UTF-8, without
// the closing line break.
std::string ErrorText(unsigned long error);

}  // namespace platform::windows

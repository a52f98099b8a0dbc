#pragma once
// Windows command-line text <-> argument lists. Programs are never started
// through a shell, so this is the only place where a command line is parsed.
//
// The rule is the Microsoft C runtime's (the universal CRT; the same as
// CommandLineToArgvW except for "" inside quotes):
//  - spaces and tabs outside quotes separate arguments; nothing else does;
//  - a double quote starts or ends a quoted run and is not copied;
//  - 2n backslashes before a quote give n backslashes, and the quote toggles;
//  - 2n+1 backslashes before a quote give n backslashes and a literal quote;
//  - backslashes not followed by a quote are copied as they are;
//  - "" inside a quoted run gives a literal quote and the run goes on;
//  - a NUL character ends the text, as it ends a C string.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::string> SplitCommandLine(std::string_view text);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
// Arguments that need no quoting are returned as they are.
std::string QuoteArgument(std::string_view argument);

// QuoteArgument of each, joined by single spaces.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

}  // namespace platform

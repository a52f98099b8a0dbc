#pragma once
// The text side of the INI engine: finding and rewriting sections and keys in
// the bytes of one file, leaving every other byte as it was.
//
// A line is a section header when its first non-blank byte is '[' (the name
// runs to the last ']'), a comment when it is ';', a key when it holds '='
// (name before the first '=', value after it); other lines are kept but mean
// nothing. Names and values are trimmed of blanks; names compare without
// regard to letter case. The first matching section and key win.
//
// Names that are not ASCII compare as characters of the file's code page,
// which the caller's `decode` gives (U+FFFD for bytes that are none); this
// file knows no code page itself.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ini::text {

using DecodeName = std::wstring (*)(std::string_view bytes);

// The trimmed value of `key`, as written (quotes included).
std::optional<std::string_view> FindValue(std::string_view content, std::string_view section,
                                          std::string_view key, DecodeName decode);

// Sets key=value in place of the key's line, or after the section's last
// line, or in a new section at the end.
std::string SetKey(std::string_view content, std::string_view section, std::string_view key,
                   std::string_view value, DecodeName decode);

// Replaces the body of the section (its lines up to the blank lines before the
// next section) with `lines`, or appends the section at the end.
std::string ReplaceSection(std::string_view content, std::string_view section,
                           const std::vector<std::string>& lines, DecodeName decode);

}  // namespace ini::text

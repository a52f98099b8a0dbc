#pragma once
// How one line of an INI file reads: a section header when its first
// non-blank byte is '[' (the name runs to the last ']'), a comment when it is
// ';', a key when it holds '=' (name before the first '=', value after it).
// Names and values are trimmed of blanks. A UTF-8 byte-order mark before the
// first line is not part of it.
#include <string_view>

namespace str {

enum class IniLineKind { kBlank, kComment, kSection, kKey, kOther };

struct IniLine {
  IniLineKind kind = IniLineKind::kOther;
  std::string_view name;
  std::string_view value;
};

IniLine ClassifyIniLine(std::string_view line, bool firstLine);

// Calls onLine(IniLine) for every line of `content` (LF or CR LF ends).
template <typename OnLine>
void ForEachIniLine(std::string_view content, OnLine&& onLine) {
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    onLine(ClassifyIniLine(content.substr(pos, end - pos), pos == 0));
    pos = nl == std::string_view::npos ? content.size() : nl + 1;
  }
}

}  // namespace str

/*
 * Classifies one INI line by its trimmed text, testing in a fixed order: blank, comment, section,
 * key, and otherwise kOther.
 */
#include "common/text/ini_lines.h"

#include "common/text/ascii.h"

namespace str {

namespace {
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
}

IniLine ClassifyIniLine(std::string_view line, bool firstLine) {
  IniLine out;
  std::string_view t = Trim(line);
  // Only the first line may start with the mark, and it is stripped before the tests, so
  // "\xEF\xBB\xBF[a]" reads as section a.
  if (firstLine && t.substr(0, kUtf8Bom.size()) == kUtf8Bom) t = Trim(t.substr(kUtf8Bom.size()));
  if (t.empty()) {
    out.kind = IniLineKind::kBlank;
  } else if (t.front() == ';') {
    out.kind = IniLineKind::kComment;
  } else if (size_t close = t.rfind(']'); t.front() == '[' && close != std::string_view::npos) {
    out.kind = IniLineKind::kSection;
    out.name = Trim(t.substr(1, close - 1));
  } else if (size_t eq = t.find('='); eq != std::string_view::npos) {
    out.kind = IniLineKind::kKey;
    out.name = Trim(t.substr(0, eq));
    out.value = Trim(t.substr(eq + 1));
  }
  return out;
}

}  // namespace str

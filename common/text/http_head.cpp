#include "common/text/http_head.h"

#include "common/text/ascii.h"

namespace str {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Optional whitespace around a field value is spaces and tabs only.
std::string_view TrimSpaceAndTab(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "name: value" split at the first colon; false for a line without a name.
bool SplitField(std::string_view line, HttpField* field) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  field->name = line.substr(0, colon);
  field->value = TrimSpaceAndTab(line.substr(colon + 1));
  return true;
}

// Calls `take` with each line of `lines` (each ended by CRLF), without its end.
template <typename Take>
void EachLine(std::string_view lines, Take take) {
  while (!lines.empty()) {
    const std::size_t lineEnd = lines.find(kLineEnd);
    take(lines.substr(0, lineEnd));
    lines.remove_prefix(lineEnd + kLineEnd.size());
  }
}

}  // namespace

HttpHeadReader::HttpHeadReader(std::string_view bytes) {
  const std::size_t firstEnd = bytes.find(kLineEnd);
  startLine_ = bytes.substr(0, firstEnd);
  if (firstEnd == std::string_view::npos) return;
  // The blank line may follow the start line at once (no fields at all).
  const std::size_t blank = bytes.find(kHeadEnd, firstEnd);
  if (blank == std::string_view::npos) return;
  end_ = blank + kHeadEnd.size();
  const std::size_t fieldsStart = firstEnd + kLineEnd.size();
  fieldLines_ = bytes.substr(fieldsStart, blank + kLineEnd.size() - fieldsStart);
}

int HttpHeadReader::status() const {
  if (!startLine_.starts_with("HTTP/")) return 0;
  const std::size_t space = startLine_.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view code = startLine_.substr(space + 1, 3);
  if (code.size() != 3 || !IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2])) return 0;
  if (startLine_.size() > space + 4 && startLine_[space + 4] != ' ') return 0;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

std::optional<std::string_view> HttpHeadReader::Field(std::string_view name) const {
  std::optional<std::string_view> found;
  // A line that is no field (a folded continuation, say) hides none after it.
  EachLine(fieldLines_, [&](std::string_view line) {
    HttpField field;
    if (!found && SplitField(line, &field) && EqualsIgnoreAsciiCase(field.name, name)) found = field.value;
  });
  return found;
}

bool HttpHeadReader::Fields(std::vector<HttpField>* out) const {
  out->clear();
  bool wellFormed = complete();
  EachLine(fieldLines_, [&](std::string_view line) {
    HttpField field;
    if (!SplitField(line, &field)) wellFormed = false;
    out->push_back(field);
  });
  if (!wellFormed) out->clear();
  return wellFormed;
}

}  // namespace str

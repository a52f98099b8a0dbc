/*
 * Reads and edits INI text in memory without reformatting it. Parse splits the content into Line
 * records that hold byte offsets and the ClassifyIniLine result, and it notes the first line end
 * it sees. FindSection and FindKey search those records, comparing names with SameName through the
 * caller's decode function. SetKey and ReplaceSection then build new text by splicing between the
 * recorded offsets, so untouched bytes, comments and line ends stay as they were. Each public call
 * parses afresh, so offsets are never used against other content.
 */
#include "common/text/ini_text.h"

#include <algorithm>

#include "common/text/ascii.h"
#include "common/text/ini_lines.h"

namespace ini::text {
namespace {

// A file without line ends yet gets the Windows style.
constexpr std::string_view kDefaultLineEnd = "\r\n";

using str::Trim;

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool EqualFoldedWide(std::wstring_view a, std::wstring_view b) {
  // Only A to Z are folded after decoding; every other character must match exactly.
  auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](wchar_t x, wchar_t y) { return fold(x) == fold(y); });
}

// Non-ASCII names compare as characters: a trail byte of a double-byte
// character may look like an ASCII letter and must not be folded. Bytes that
// are no characters of the code page match only themselves.
bool SameName(std::string_view a, std::string_view b, DecodeName decode) {
  // Identical bytes match at once, without any decoding.
  if (a == b) return true;
  if (IsAscii(a) && IsAscii(b)) return str::EqualsIgnoreAsciiCase(a, b);
  std::wstring wa = decode(a), wb = decode(b);
  constexpr wchar_t kReplacement = 0xFFFD;
  if (wa.find(kReplacement) != std::wstring::npos || wb.find(kReplacement) != std::wstring::npos) return false;
  return EqualFoldedWide(wa, wb);
}

using Kind = str::IniLineKind;

struct Line {
  size_t begin = 0;  // first byte
  size_t end = 0;    // end of the text, before the line end
  size_t next = 0;   // start of the next line
  Kind kind = Kind::kOther;
  std::string_view name;
  std::string_view value;
  // next > end when a LF or CR LF follows the text; only the file's last line can lack one.
  bool hasLineEnd() const { return next > end; }
};

struct Parsed {
  std::vector<Line> lines;
  std::string lineEnd;
};

Line Classify(std::string_view content, size_t begin, size_t end, size_t next) {
  // begin == 0 marks the file's first line, where ClassifyIniLine strips a UTF-8 byte-order mark.
  // The name and value are views into content.
  str::IniLine read = str::ClassifyIniLine(content.substr(begin, end - begin), begin == 0);
  return Line{begin, end, next, read.kind, read.name, read.value};
}

Parsed Parse(std::string_view content) {
  Parsed parsed;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    size_t next = nl == std::string_view::npos ? content.size() : nl + 1;
    size_t end = nl == std::string_view::npos ? content.size() : nl;
    // A CR just before the LF belongs to the line end, not to the text. For "a=1\r\nb=2", the
    // first line gets begin 0, end 3 and next 5.
    bool crlf = end > pos && content[end - 1] == '\r';
    if (crlf) --end;
    // The file's line-end style comes from its first ended line; an unended lone line does not set
    // it.
    if (parsed.lineEnd.empty() && nl != std::string_view::npos) parsed.lineEnd = crlf ? "\r\n" : "\n";
    parsed.lines.push_back(Classify(content, pos, end, next));
    pos = next;
  }
  if (parsed.lineEnd.empty()) parsed.lineEnd = kDefaultLineEnd;
  return parsed;
}

// Index range of a section: its header and the lines up to the next header.
struct SectionSpan {
  size_t header;
  size_t bodyEnd;  // one past the body's last line
  // One past the body's last line that is not blank (header + 1 when none).
  size_t contentEnd;
};

std::optional<SectionSpan> FindSection(const std::vector<Line>& lines, std::string_view section,
                                       DecodeName decode) {
  section = Trim(section);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Kind::kSection || !SameName(lines[i].name, section, decode)) continue;
    // contentEnd starts at header + 1, so a section that has no lines, or only blank ones, gets
    // new keys right after its header.
    SectionSpan span{i, i + 1, i + 1};
    while (span.bodyEnd < lines.size() && lines[span.bodyEnd].kind != Kind::kSection) {
      // Trailing blank lines stay outside contentEnd, so inserted keys go before them and the gap
      // before the next header is kept.
      if (lines[span.bodyEnd].kind != Kind::kBlank) span.contentEnd = span.bodyEnd + 1;
      ++span.bodyEnd;
    }
    // Only the first section with a matching name is used; a later section with the same name is
    // never searched.
    return span;
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const std::vector<Line>& lines, const SectionSpan& span, std::string_view key,
                              DecodeName decode) {
  key = Trim(key);
  for (size_t i = span.header + 1; i < span.bodyEnd; ++i) {
    // The first matching key in the section wins, and later duplicates are left as they are.
    if (lines[i].kind == Kind::kKey && SameName(lines[i].name, key, decode)) return i;
  }
  return std::nullopt;
}

// Inserts whole lines (each ending in lineEnd) after `line`.
std::string InsertAfter(std::string_view content, const Line& line, const std::string& lineEnd,
                        const std::string& newLines) {
  std::string out(content.substr(0, line.next));
  // If the line is the file's unended last line, a line end is added first so the new lines do not
  // run into it.
  if (!line.hasLineEnd()) out += lineEnd;
  out += newLines;
  out += content.substr(line.next);
  return out;
}

std::string AppendSection(std::string_view content, const std::string& lineEnd, std::string_view section,
                          const std::string& body) {
  std::string out(content);
  // Content that does not end with LF gets a line end, so the header starts its own line; empty
  // content gets none.
  if (!out.empty() && out.back() != '\n') out += lineEnd;
  out += "[";
  out += Trim(section);
  out += "]" + lineEnd + body;
  return out;
}

}  // namespace

std::optional<std::string_view> FindValue(std::string_view content, std::string_view section,
                                          std::string_view key, DecodeName decode) {
  Parsed parsed = Parse(content);
  auto span = FindSection(parsed.lines, section, decode);
  if (!span) return std::nullopt;
  auto index = FindKey(parsed.lines, *span, key, decode);
  if (!index) return std::nullopt;
  return parsed.lines[*index].value;
}

std::string SetKey(std::string_view content, std::string_view section, std::string_view key,
                   std::string_view value, DecodeName decode) {
  Parsed parsed = Parse(content);
  const auto& lines = parsed.lines;
  auto span = FindSection(lines, section, decode);
  // The key is trimmed, but the value is written exactly as given.
  std::string newLine = std::string(Trim(key)) + "=" + std::string(value);
  // When there is no such section, a new one holding only this key is appended at the end of the
  // file.
  if (!span) return AppendSection(content, parsed.lineEnd, section, newLine + parsed.lineEnd);
  if (auto index = FindKey(lines, *span, key, decode)) {
    const Line& line = lines[*index];
    // Keep the key's spelling as the file has it.
    std::string out(content.substr(0, line.begin));
    // Only the text from line.begin to line.end is rewritten, so the line's own end and the rest
    // of the file remain. Leading blanks and spaces around '=' are dropped.
    out += std::string(line.name) + "=" + std::string(value);
    out += content.substr(line.end);
    return out;
  }
  // A missing key goes after the section's last non-blank line, which is the header itself when
  // the section is empty.
  return InsertAfter(content, lines[span->contentEnd - 1], parsed.lineEnd, newLine + parsed.lineEnd);
}

std::string ReplaceSection(std::string_view content, std::string_view section,
                           const std::vector<std::string>& lines, DecodeName decode) {
  Parsed parsed = Parse(content);
  std::string body;
  for (const auto& line : lines) body += line + parsed.lineEnd;
  auto span = FindSection(parsed.lines, section, decode);
  if (!span) return AppendSection(content, parsed.lineEnd, section, body);
  const Line& header = parsed.lines[span->header];
  // The cut runs through the last non-blank body line, so the old body is replaced whole while
  // blank lines before the next header survive.
  size_t cutEnd = parsed.lines[span->contentEnd - 1].next;
  std::string out(content.substr(0, header.next));
  // A header on the file's unended last line gets a line end before the new body is added.
  if (!header.hasLineEnd()) out += parsed.lineEnd;
  out += body;
  out += content.substr(cutEnd);
  return out;
}

}  // namespace ini::text

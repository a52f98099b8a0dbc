#include "update/xml/xml_node_scanner.h"

#include <cstring>

namespace update {
namespace {

constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCDataOpen = "<![CDATA[";

// A character that may follow '<' to open an element: anything outside
// 0x00-0x40 and 0x5B-0x60, plus ':' and '_'. Bytes of multi-byte characters
// qualify, so names in any code page are accepted.
bool IsNameStart(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c == ':' || c == '_') return true;
  return !(c <= 0x40 || (c >= 0x5B && c <= 0x60));
}

XmlNode Unterminated(std::string_view text, size_t pos, const char* what) {
  return {XmlNodeKind::kUnterminated, pos, text.size(), pos, what};
}

XmlNode Incorrect(size_t pos, const char* what) {
  return {XmlNodeKind::kIncorrect, pos, pos + 1, pos, what};
}

// A node closed by a fixed terminator ("?>", "-->", "]]>") searched from `from`.
XmlNode Delimited(std::string_view text, size_t pos, size_t from, std::string_view terminator,
                  XmlNodeKind kind, const char* what) {
  const size_t at = text.find(terminator, from);
  if (at == std::string_view::npos) return Unterminated(text, pos, what);
  return {kind, pos, at + terminator.size(), pos, nullptr};
}

XmlNode ScanStartTag(std::string_view text, size_t pos) {
  const size_t nameEnd = XmlNameEnd(text, pos + 1);
  char quote = 0;
  for (size_t i = nameEnd; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      const XmlNodeKind kind = text[i - 1] == '/' ? XmlNodeKind::kEmptyTag : XmlNodeKind::kStartTag;
      return {kind, pos, i + 1, nameEnd, nullptr};
    }
  }
  return Unterminated(text, pos, "Element tag");
}

XmlNode ScanEndTag(std::string_view text, size_t pos) {
  const size_t nameEnd = XmlNameEnd(text, pos + 2);
  const void* gt = std::memchr(text.data() + nameEnd, '>', text.size() - nameEnd);
  if (!gt) return Unterminated(text, pos, "Element end tag");
  const size_t end = static_cast<const char*>(gt) - text.data() + 1;
  return {XmlNodeKind::kEndTag, pos, end, nameEnd, nullptr};
}

// A document type declaration ends at the first '>' outside quotes and outside
// the bracketed internal subset; comments inside the subset are skipped whole
// so that an apostrophe in them does not open a quote.
XmlNode ScanDoctype(std::string_view text, size_t pos) {
  char quote = 0;
  int depth = 0;
  for (size_t i = pos + 2; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '<' && depth > 0 && text.substr(i, kCommentOpen.size()) == kCommentOpen) {
      const size_t close = text.find("-->", i + kCommentOpen.size());
      if (close == std::string_view::npos) break;
      i = close + 2;
    } else if (c == '>' && depth == 0) {
      return {XmlNodeKind::kDoctype, pos, i + 1, pos, nullptr};
    }
  }
  return Unterminated(text, pos, "Doctype");
}

XmlNode ScanBang(std::string_view text, size_t pos) {
  const std::string_view rest = text.substr(pos);
  // Cut short by the end of the text before the kind of node is known.
  if (rest.size() < kCommentOpen.size() && kCommentOpen.starts_with(rest)) {
    return Unterminated(text, pos, "tag");
  }
  if (rest.size() < kCDataOpen.size() && kCDataOpen.starts_with(rest)) {
    return Unterminated(text, pos, "tag");
  }
  if (rest.starts_with(kCommentOpen)) {
    return Delimited(text, pos, pos + kCommentOpen.size(), "-->", XmlNodeKind::kComment, "Comment");
  }
  if (rest[2] == '-') return Incorrect(pos, "comment tag");
  if (rest.starts_with(kCDataOpen)) {
    return Delimited(text, pos, pos + kCDataOpen.size(), "]]>", XmlNodeKind::kCData,
                     "CDATA Section");
  }
  if (rest[2] == 'D') return ScanDoctype(text, pos);
  return Incorrect(pos, "! tag");
}

}  // namespace

size_t XmlNameEnd(std::string_view text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && !IsXmlSpace(text[i]) && text[i] != '/' && text[i] != '>') ++i;
  return i;
}

XmlNode ScanXmlNode(std::string_view text, size_t pos) {
  if (text[pos] != '<') {
    const void* lt = std::memchr(text.data() + pos, '<', text.size() - pos);
    const size_t end = lt ? static_cast<const char*>(lt) - text.data() : text.size();
    return {XmlNodeKind::kText, pos, end, pos, nullptr};
  }
  if (pos + 1 >= text.size()) return Unterminated(text, pos, "tag");
  const char next = text[pos + 1];
  if (next == '/') return ScanEndTag(text, pos);
  if (next == '?') {
    return Delimited(text, pos, pos + 2, "?>", XmlNodeKind::kProcessingInstruction,
                     "Processing instruction");
  }
  if (next == '!') return ScanBang(text, pos);
  if (IsNameStart(next)) return ScanStartTag(text, pos);
  return Incorrect(pos, "tag name character");
}

}  // namespace update

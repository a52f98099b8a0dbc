#pragma once
// Splits XML text into nodes, one at a time. Shared by the indexing pass and by
// the extraction of element text, so both read markup the same way.
#include <cstddef>
#include <string_view>

namespace update {

enum class XmlNodeKind {
  kText,
  kStartTag,
  kEmptyTag,  // a start tag that ends with "/>"
  kEndTag,
  kProcessingInstruction,
  kComment,
  kCData,
  kDoctype,
  kIncorrect,     // a '<' that starts no node; it is read as text
  kUnterminated,  // runs to the end of the text without its terminator
};

struct XmlNode {
  XmlNodeKind kind = XmlNodeKind::kText;
  size_t begin = 0;
  size_t end = 0;       // one past the node
  size_t nameEnd = 0;   // tags: one past the tag name (the name starts after "<" or "</")
  // kIncorrect: what was wrong ("tag name character", ...); kUnterminated: the
  // kind of node ("Element tag", ...). Static texts.
  const char* what = nullptr;
};

// Scans the node that starts at `pos` (< text.size()).
XmlNode ScanXmlNode(std::string_view text, size_t pos);

// Whitespace as XML counts it: blank, tab, line feed, carriage return.
inline bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where a tag name that starts at `pos` ends: at whitespace, '/' or '>'.
size_t XmlNameEnd(std::string_view text, size_t pos);

}  // namespace update

/*
 * Parses XML text into a flat XmlElementIndex of element records. Record 0 stands for the
 * document, and the records are linked by number through parent, first child and sibling fields.
 * LoadFile reads a file and converts UTF-8 text, declared or undeclared, to the ANSI code page;
 * ParseText takes text as given. Both then run Parse, which scans nodes with ScanXmlNode and keeps
 * a stack of open elements. Parse repairs mismatched or unended elements with CloseOpenElements
 * and keeps only the first error message in errorText_. A three-level cursor (parentPos_,
 * mainPos_, childPos_) then walks the index, and the text and attribute getters read back from
 * text_ by the recorded offsets.
 */
#include "update/xml/xml_document.h"

#include <algorithm>
#include <limits>

#include "base/codepage.h"
#include "common/text/ascii.h"
#include "platform/file_io.h"
#include "platform/system_error.h"
#include "update/xml/xml_entities.h"
#include "update/xml/xml_node_scanner.h"

namespace update {
namespace {

// Offsets are kept in 32 bits; a longer text could not be indexed faithfully.
constexpr size_t kMaxTextLength = std::numeric_limits<uint32_t>::max();
constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";
// Stripped only when the file is treated as UTF-8.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string Offset(size_t n) { return std::to_string(n); }

// Prefix match ignoring ASCII case, so "UTF-8" and "utf-8" both count.
bool StartsWithUtf8Name(std::string_view value) {
  return str::StartsWithIgnoreAsciiCase(value, "utf-8");
}

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsXmlSpace(s[i])) ++i;
  return i;
}

// The value of the "encoding" pseudo-attribute of a leading declaration, or
// empty when the text declares none.
std::string_view DeclaredEncoding(std::string_view text) {
  const size_t lt = text.find('<');
  if (lt == std::string_view::npos || lt + 1 >= text.size() || text[lt + 1] != '?') return {};
  const size_t close = text.find("?>", lt);
  if (close == std::string_view::npos) return {};
  const std::string_view decl = text.substr(lt, close - lt);
  const size_t key = decl.find("encoding");
  if (key == std::string_view::npos) return {};
  // 8 is the length of "encoding".
  size_t i = SkipSpace(decl, key + 8);
  if (i >= decl.size() || decl[i] != '=') return {};
  i = SkipSpace(decl, i + 1);
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  const size_t end = decl.find(decl[i], i + 1);
  if (end == std::string_view::npos) return {};
  return decl.substr(i + 1, end - i - 1);
}

// System error texts can run over several lines; only the first is kept for errorText_.
std::string FirstLine(std::string s) {
  const size_t br = s.find_first_of("\r\n");
  if (br != std::string::npos) s.resize(br);
  return s;
}

// On failure `error` receives the first line of the system's message for the read error code.
bool ReadFile(const std::string& path, std::string* out, std::string* error) {
  int code = 0;
  if (platform::ReadWholeFile(path, out, &code)) return true;
  *error = FirstLine(platform::SystemErrorText(code));
  return false;
}

}  // namespace

bool XmlDocument::ParseText(std::string_view text) {
  // errorText_ is cleared, so after a parse it holds at most the first parse error.
  text_.assign(text);
  errorText_.clear();
  Parse();
  return IsWellFormed();
}

bool XmlDocument::LoadFile(const std::string& path) {
  std::string raw;
  std::string error;
  if (!ReadFile(path, &raw, &error)) {
    // Nothing stale stays navigable after a failed load.
    text_.clear();
    index_ = XmlElementIndex();
    parentPos_ = mainPos_ = childPos_ = 0;
    errorText_ = error;
    return false;
  }
  // Taken before conversion, which can change the length. After the parse errorText_ reads, for
  // example, "120 bytes", or "120 bytes, No root element" when an error was recorded.
  const size_t fileSize = raw.size();
  const std::string_view encoding = DeclaredEncoding(raw);
  // Text with no encoding declared is treated as UTF-8; any other declared encoding is kept as raw
  // bytes.
  if (encoding.empty() || StartsWithUtf8Name(encoding)) {
    std::string_view utf8 = raw;
    if (utf8.starts_with(kUtf8Bom)) utf8.remove_prefix(kUtf8Bom.size());
    text_ = codepage::Utf8ToAcp(utf8);
  } else {
    text_ = std::move(raw);
  }
  errorText_ = std::to_string(fileSize) + " bytes";
  Parse();
  return IsWellFormed();
}

// Well-formed means a parse happened, exactly one root element exists (the document's first child
// has no next sibling), and no error set kXmlNotWellFormed.
bool XmlDocument::IsWellFormed() const {
  if (index_.Count() == 0) return false;
  const XmlElementRecord& doc = index_[0];
  return doc.firstChild != 0 && !(doc.flags & kXmlNotWellFormed) &&
         index_[doc.firstChild].nextSibling == 0;
}

void XmlDocument::RecordError(const std::string& message) {
  // Only the first error of a parse is recorded; Parse resets the flag.
  if (parseErrorRecorded_) return;
  parseErrorRecorded_ = true;
  if (!errorText_.empty()) errorText_ += ", ";
  errorText_ += message;
}

void XmlDocument::Parse() {
  // Resets the cursor, the open stack and the name counts. Record 0 exists after Reset and is the
  // document.
  parentPos_ = mainPos_ = childPos_ = 0;
  parseErrorRecorded_ = false;
  open_.clear();
  openNameCounts_.clear();
  openNameCountsActive_ = false;
  index_.Reset(text_.size() / 64 + 8);
  XmlElementRecord& doc = index_[0];
  // Empty text gets an error but no flag; IsWellFormed still fails because there is no root.
  if (text_.empty()) {
    RecordError("Empty document");
    return;
  }
  if (text_.size() > kMaxTextLength) {
    doc.flags |= kXmlNotWellFormed;
    RecordError("Document of " + std::to_string(text_.size()) + " bytes too large");
    return;
  }
  doc.length = static_cast<uint32_t>(text_.size());

  const std::string_view text = text_;
  // Flags the document, and marks the innermost open element, or the document when none is open,
  // as having an error inside.
  auto markError = [&] {
    doc.flags |= kXmlNotWellFormed;
    index_[open_.empty() ? 0 : open_.back().number].flags |= kXmlErrorInside;
  };

  size_t pos = 0;
  while (pos < text.size()) {
    const XmlNode node = ScanXmlNode(text, pos);
    pos = node.end;
    switch (node.kind) {
      case XmlNodeKind::kStartTag:
      case XmlNodeKind::kEmptyTag: {
        // The new element's parent is the innermost open element, or the document at top level.
        const uint32_t parent = open_.empty() ? 0 : open_.back().number;
        const uint32_t n = index_.Append();
        XmlElementRecord& rec = index_[n];
        XmlElementRecord& up = index_[parent];
        rec.start = static_cast<uint32_t>(node.begin);
        rec.startTagLength = static_cast<uint32_t>(node.end - node.begin);
        // The depth field is 16 bits wide; saturate rather than spill into the flags.
        rec.flags = static_cast<uint32_t>(std::min<size_t>(open_.size() + 1, kXmlDepthMask));
        rec.parent = parent;
        // The first child's prevSibling always points to the last child, and the last child's
        // nextSibling is 0. Appending D after A, B, C sets C.next = D and D.prev = C, and moves
        // A.prev from C to D.
        if (up.firstChild == 0) {
          up.firstChild = n;
          rec.flags |= kXmlFirstChild;
          rec.prevSibling = n;
        } else {
          XmlElementRecord& first = index_[up.firstChild];
          index_[first.prevSibling].nextSibling = n;
          rec.prevSibling = first.prevSibling;
          first.prevSibling = n;
        }
        if (node.kind == XmlNodeKind::kEmptyTag) {
          // An empty tag is complete at once and never goes on the open stack.
          rec.length = rec.startTagLength;
        } else {
          // The name length skips the '<': for "<item a='1'>" nameEnd is 5, so the length is 4.
          open_.push_back({n, static_cast<uint32_t>(node.nameEnd - node.begin - 1)});
          if (openNameCountsActive_) ++openNameCounts_[OpenName(open_.size() - 1)];
        }
        break;
      }
      case XmlNodeKind::kEndTag: {
        // The end tag's name starts after "</".
        const std::string_view name = text.substr(node.begin + 2, node.nameEnd - node.begin - 2);
        size_t match = 0;
        // The usual case: the end tag closes the innermost open element, with no counting needed.
        if (!open_.empty() && OpenName(open_.size() - 1) == name) {
          match = open_.size();
        } else {
          // Off the usual path: count open names so that a run of stray end
          // tags under deep nesting does not scan the whole stack each time.
          if (!openNameCountsActive_) {
            openNameCountsActive_ = true;
            // Built once per parse from the whole stack; after that, pushes (838) and pops (946)
            // keep the counts current.
            for (size_t k = 0; k < open_.size(); ++k) ++openNameCounts_[OpenName(k)];
          }
          const auto it = openNameCounts_.find(name);
          // A count above zero means some open element has this name. The walk goes down from the
          // top to the innermost one, and match becomes the stack size that leaves it on top: for
          // open [a, b, c] and </b>, match is 2.
          if (it != openNameCounts_.end() && it->second > 0) {
            match = open_.size();
            while (OpenName(match - 1) != name) --match;
          }
        }
        // An end tag that matches nothing is reported and skipped; the open stack is untouched.
        if (match == 0) {
          RecordError("No start tag for end tag '" + std::string(name) + "' at offset " +
                      Offset(node.begin));
          markError();
          break;
        }
        // Elements above the match are closed as not ended, and their children move into the
        // matched element.
        if (match < open_.size()) {
          const XmlElementRecord& top = index_[open_.back().number];
          doc.flags |= kXmlNotWellFormed;
          RecordError("End tag '" + std::string(name) + "' at offset " + Offset(node.begin) +
                      " does not match start tag '" + std::string(TagName(open_.back().number)) +
                      "' at offset " + Offset(top.start));
          CloseOpenElements(match, open_[match - 1].number);
        }
        // The matched element is now on top; its length runs from its start tag through this end
        // tag.
        XmlElementRecord& rec = index_[open_.back().number];
        rec.length = static_cast<uint32_t>(node.end - rec.start);
        rec.endTagLength = static_cast<uint32_t>(node.end - node.begin);
        PopOpen(open_.size() - 1);
        break;
      }
      case XmlNodeKind::kIncorrect:
        RecordError(std::string("Incorrect ") + node.what + " at offset " + Offset(node.begin));
        markError();
        break;
      case XmlNodeKind::kUnterminated:
        RecordError(std::string(node.what) + " at offset " + Offset(node.begin) + " unterminated");
        markError();
        break;
      default:
        break;  // text, comments, declarations: not indexed
    }
  }

  // Elements still open at the end are all closed, with their children moved up to the document.
  if (!open_.empty()) {
    const uint32_t innermost = open_.back().number;
    doc.flags |= kXmlNotWellFormed;
    RecordError("Element '" + std::string(TagName(innermost)) + "' at offset " +
                Offset(index_[innermost].start) + " not ended");
    CloseOpenElements(0, 0);
  }
  // Only reported here; IsWellFormed checks these conditions directly.
  if (doc.firstChild == 0) {
    RecordError("No root element");
  } else if (index_[doc.firstChild].nextSibling != 0) {
    RecordError("Root element has sibling");
  }
}

// Closes open_[keep..] as not ended. Each closed element ends at its start tag
// and its children move up. Done in one sweep: closing them one by one would
// move the same children again at every level.
void XmlDocument::CloseOpenElements(size_t keep, uint32_t into) {
  // Each open element is the last child of the one below it, so splicing every
  // closed element's children in right after it keeps document order.
  bool errorInside = false;
  // Tracks the last element in the new order; it becomes the last child, the target of the first
  // child's prevSibling.
  uint32_t last = 0;
  for (size_t i = keep; i < open_.size(); ++i) {
    const uint32_t n = open_[i].number;
    XmlElementRecord& rec = index_[n];
    rec.flags |= kXmlNotEnded;
    rec.length = rec.startTagLength;
    rec.endTagLength = 0;
    errorInside = errorInside || (rec.flags & kXmlErrorInside);
    last = n;
    if (rec.firstChild == 0) continue;
    // Every child gets `into` as its parent. For b with children x and c, where c has children y
    // and z, closing c leaves b's children as x, c, y, z.
    for (uint32_t c = rec.firstChild; c != 0; c = index_[c].nextSibling) {
      index_[c].parent = into;
      last = c;
    }
    XmlElementRecord& first = index_[rec.firstChild];
    first.flags &= ~kXmlFirstChild;
    // The old first child now follows the closed element instead of starting a list.
    first.prevSibling = n;
    // Valid because the closed element was its parent's last child, with no next sibling of its
    // own.
    rec.nextSibling = rec.firstChild;
    rec.firstChild = 0;
  }
  XmlElementRecord& target = index_[into];
  // Keeps the first-child-points-to-last rule for the parent that received the children.
  index_[target.firstChild].prevSibling = last;
  if (errorInside) target.flags |= kXmlErrorInside;
  // Drops the closed elements from the stack and from the name counts.
  PopOpen(keep);
}

// Uses the name length stored at push time, so no rescan of the tag is needed.
std::string_view XmlDocument::OpenName(size_t k) const {
  return std::string_view(text_).substr(index_[open_[k].number].start + 1, open_[k].nameLength);
}

void XmlDocument::PopOpen(size_t keep) {
  // Counts are decremented before the entries are dropped, while OpenName can still read them.
  if (openNameCountsActive_) {
    for (size_t k = keep; k < open_.size(); ++k) --openNameCounts_[OpenName(k)];
  }
  open_.resize(keep);
}

// The name runs from after '<' up to where XmlNameEnd stops.
std::string_view XmlDocument::TagName(uint32_t n) const {
  const size_t begin = index_[n].start + 1;
  return std::string_view(text_).substr(begin, XmlNameEnd(text_, begin) - begin);
}

uint32_t XmlDocument::FindAmong(uint32_t first, std::string_view name) const {
  for (uint32_t n = first; n != 0; n = index_[n].nextSibling) {
    // An empty name matches any element.
    if (name.empty() || TagName(n) == name) return n;
  }
  return 0;
}

bool XmlDocument::FindNextElement(std::string_view name) {
  if (index_.Count() == 0) return false;
  // Continues after the current element, or starts at the parent's first child; with parentPos_ at
  // 0 the first call finds the root.
  const uint32_t first = mainPos_ ? index_[mainPos_].nextSibling : index_[parentPos_].firstChild;
  const uint32_t found = FindAmong(first, name);
  if (!found) return false;
  mainPos_ = found;
  childPos_ = 0;
  return true;
}

bool XmlDocument::FindNextChild(std::string_view name) {
  // With no current element, it first moves to the next element of any name.
  if (!mainPos_ && !FindNextElement()) return false;
  const uint32_t first = childPos_ ? index_[childPos_].nextSibling : index_[mainPos_].firstChild;
  const uint32_t found = FindAmong(first, name);
  if (!found) return false;
  childPos_ = found;
  return true;
}

bool XmlDocument::EnterElement() {
  if (!mainPos_) return false;
  parentPos_ = mainPos_;
  // The current child becomes the current element; when no child was selected, mainPos_ is 0 and
  // the next FindNextElement starts at the first child.
  mainPos_ = childPos_;
  childPos_ = 0;
  return true;
}

bool XmlDocument::LeaveElement() {
  // At top level parentPos_ is 0 and nothing changes. Otherwise the cursor steps back up, and the
  // old element becomes the current child again.
  if (!parentPos_) return false;
  childPos_ = mainPos_;
  mainPos_ = parentPos_;
  parentPos_ = index_[parentPos_].parent;
  return true;
}

std::string XmlDocument::CurrentTagName() const {
  return mainPos_ ? std::string(TagName(mainPos_)) : std::string();
}

std::string XmlDocument::ElementText() const { return TextOf(mainPos_); }
std::string XmlDocument::ChildText() const { return TextOf(childPos_); }

std::string XmlDocument::TextOf(uint32_t n) const {
  std::string out;
  if (n == 0) return out;
  const XmlElementRecord& rec = index_[n];
  // Elements with child elements give empty text, as do empty tags and unended elements, whose
  // content range is empty.
  if (rec.firstChild != 0) return out;
  const size_t begin = rec.start + rec.startTagLength;
  const size_t end = rec.start + rec.length - rec.endTagLength;
  if (end <= begin) return out;
  // Nodes are scanned within the content only, so nothing past it is read.
  const std::string_view text = std::string_view(text_).substr(0, end);
  const std::string_view content = text.substr(begin);
  // No markup inside, so the whole content is decoded in one go.
  if (content.find('<') == std::string_view::npos) {
    AppendXmlDecoded(content, &out);
    return out;
  }
  for (size_t pos = begin; pos < end;) {
    const XmlNode node = ScanXmlNode(text, pos);
    pos = node.end;
    switch (node.kind) {
      case XmlNodeKind::kText:
      case XmlNodeKind::kIncorrect:  // a stray '<' stands for itself
        AppendXmlDecoded(text.substr(node.begin, node.end - node.begin), &out);
        break;
      case XmlNodeKind::kCData:
        // CDATA content is copied raw, without entity decoding.
        out.append(text.substr(node.begin + kCDataOpen.size(),
                               node.end - node.begin - kCDataOpen.size() - kCDataClose.size()));
        break;
      default:
        break;  // comments, processing instructions, stray end tags
    }
  }
  return out;
}

// Reads the current child's start tag, matching the name exactly and with case. Quoted values run
// to the matching quote or the end of the tag, unquoted ones to whitespace or '>', and an
// attribute with no '=' has an empty value. The first match wins and its entities are decoded:
// id="a&amp;b" gives a&b.
std::string XmlDocument::ChildAttributeValue(std::string_view name) const {
  std::string out;
  if (childPos_ == 0 || name.empty()) return out;
  const XmlElementRecord& rec = index_[childPos_];
  const std::string_view tag = std::string_view(text_).substr(rec.start, rec.startTagLength);
  // Starts after the tag name, past the '<'.
  size_t i = XmlNameEnd(tag, 1);
  while (i < tag.size()) {
    while (i < tag.size() && (IsXmlSpace(tag[i]) || tag[i] == '/')) ++i;
    if (i >= tag.size() || tag[i] == '>') break;
    const size_t nameBegin = i;
    while (i < tag.size() && !IsXmlSpace(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/') {
      ++i;
    }
    const std::string_view attr = tag.substr(nameBegin, i - nameBegin);
    i = SkipSpace(tag, i);
    std::string_view value;
    if (i < tag.size() && tag[i] == '=') {
      i = SkipSpace(tag, i + 1);
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const size_t close = tag.find(tag[i], i + 1);
        const size_t stop = close == std::string_view::npos ? tag.size() : close;
        value = tag.substr(i + 1, stop - i - 1);
        i = stop + 1;
      } else {
        const size_t valueBegin = i;
        while (i < tag.size() && !IsXmlSpace(tag[i]) && tag[i] != '>') ++i;
        value = tag.substr(valueBegin, i - valueBegin);
      }
    }
    if (attr == name) {
      AppendXmlDecoded(value, &out);
      return out;
    }
  }
  return out;
}

}  // namespace update

#pragma once
// A small non-validating XML reader. The document stays one text buffer; a
// single pass indexes element positions into it, navigation moves between
// element numbers, and text is cut out on demand. Malformed input is indexed as
// far as it can be and the first error is kept as a message.
//
// All text in and out is in the system code page.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "update/xml/xml_element_index.h"

namespace update {

class XmlDocument {
 public:
  // Replaces the document with `text` and indexes it; true when well-formed.
  bool ParseText(std::string_view text);
  // Reads the file, converts it from UTF-8 unless it declares another
  // encoding, and parses it. False when the file cannot be read (ErrorText()
  // then says why) or is not well-formed.
  bool LoadFile(const std::string& path);

  bool IsWellFormed() const;
  const std::string& ErrorText() const { return errorText_; }

  // Navigation: a parent, a main and a child position (element numbers, 0 = none).
  bool FindNextElement(std::string_view name = {});
  bool FindNextChild(std::string_view name = {});
  bool EnterElement();
  bool LeaveElement();

  std::string CurrentTagName() const;
  std::string ElementText() const;
  std::string ChildText() const;
  std::string ChildAttributeValue(std::string_view name) const;

  // Read-only view of the index, for diagnostics.
  const std::string& Text() const { return text_; }
  uint32_t ElementCount() const { return index_.Count(); }
  const XmlElementRecord& Element(uint32_t n) const { return index_[n]; }

 private:
  void Parse();
  void RecordError(const std::string& message);
  void CloseOpenElements(size_t keep, uint32_t into);
  uint32_t FindAmong(uint32_t first, std::string_view name) const;
  std::string_view TagName(uint32_t n) const;
  std::string_view OpenName(size_t k) const;
  void PopOpen(size_t keep);
  std::string TextOf(uint32_t n) const;

  std::string text_;
  std::string errorText_;
  bool parseErrorRecorded_ = false;
  XmlElementIndex index_;

  struct OpenElement {
    uint32_t number;
    uint32_t nameLength;
  };
  // Only used during Parse(): the stack of open elements and, once an end tag
  // has failed to match the top, how many open elements carry each name.
  std::vector<OpenElement> open_;
  std::unordered_map<std::string_view, uint32_t> openNameCounts_;
  bool openNameCountsActive_ = false;

  uint32_t parentPos_ = 0;
  uint32_t mainPos_ = 0;
  uint32_t childPos_ = 0;
};

}  // namespace update

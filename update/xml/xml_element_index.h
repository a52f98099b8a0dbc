#pragma once
// The element index of an XML document: records of offsets into the text,
// numbered by 32 bits and kept in fixed pages so that growing the index never
// moves a record that a caller may still hold.
#include <cstdint>
#include <memory>
#include <vector>

namespace update {

// Flag bits of XmlElementRecord::flags.
inline constexpr uint32_t kXmlDepthMask = 0xFFFF;
inline constexpr uint32_t kXmlFirstChild = 0x80000;
inline constexpr uint32_t kXmlNotEnded = 0x100000;
inline constexpr uint32_t kXmlErrorInside = 0x200000;
inline constexpr uint32_t kXmlNotWellFormed = 0x800000;  // record 0 only

struct XmlElementRecord {
  uint32_t start;           // offset of the element's '<'
  uint32_t length;          // start tag to the end of the end tag
  uint32_t startTagLength;  // full width: a long tag must not cut the content bounds
  uint32_t endTagLength;    // 0 for an empty-element tag
  uint32_t flags;
  uint32_t parent;          // 0 = the document
  uint32_t firstChild;      // 0 = none
  uint32_t nextSibling;     // 0 = none
  uint32_t prevSibling;     // for a first child: the parent's last child
};

class XmlElementIndex {
 public:
  static constexpr uint32_t kPageShift = 16;
  static constexpr uint32_t kPageSize = 1u << kPageShift;

  // Drops every record and makes room for `capacity` records; record 0 (the
  // document) is created zeroed.
  void Reset(uint64_t capacity);
  // Appends a zeroed record and answers its number.
  uint32_t Append();
  uint32_t Count() const { return count_; }

  XmlElementRecord& operator[](uint32_t n) { return pages_[n >> kPageShift][n & (kPageSize - 1)]; }
  const XmlElementRecord& operator[](uint32_t n) const {
    return pages_[n >> kPageShift][n & (kPageSize - 1)];
  }

 private:
  std::vector<std::unique_ptr<XmlElementRecord[]>> pages_;
  uint32_t count_ = 0;
};

}  // namespace update

#include "update/xml/xml_element_index.h"

namespace update {

void XmlElementIndex::Reset(uint64_t capacity) {
  pages_.clear();
  count_ = 0;
  const uint64_t pages = (capacity + kPageSize - 1) / kPageSize;
  for (uint64_t i = 0; i < pages; ++i) {
    // Left uninitialised on purpose: Append() clears each record it hands out.
    pages_.emplace_back(new XmlElementRecord[kPageSize]);
  }
  Append();
}

uint32_t XmlElementIndex::Append() {
  if ((count_ >> kPageShift) >= pages_.size()) {
    pages_.emplace_back(new XmlElementRecord[kPageSize]);
  }
  const uint32_t n = count_++;
  (*this)[n] = XmlElementRecord{};
  return n;
}

}  // namespace update

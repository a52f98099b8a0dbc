// libFuzzer entry for the updater's XML reader: parse any bytes, check that
// the index is consistent with the text, then walk the whole tree the way the
// callers do and pull every text and attribute.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/xml/xml_document.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckIndex(const update::XmlDocument& doc) {
  const uint64_t size = doc.Text().size();
  const uint32_t count = doc.ElementCount();
  Require(count >= 1);
  for (uint32_t n = 1; n < count; ++n) {
    const update::XmlElementRecord& r = doc.Element(n);
    Require(uint64_t{r.start} + r.length <= size);
    Require(r.startTagLength <= r.length);
    Require(uint64_t{r.startTagLength} + r.endTagLength <= r.length);
    Require(doc.Text()[r.start] == '<');
    Require(r.parent < count && r.firstChild < count && r.nextSibling < count &&
            r.prevSibling < count);
    if (r.flags & update::kXmlNotEnded) Require(r.length == r.startTagLength);
    // Children lie inside their parent, after its start tag.
    if (r.parent != 0) {
      const update::XmlElementRecord& p = doc.Element(r.parent);
      Require(r.start >= p.start + p.startTagLength);
      if (!(p.flags & update::kXmlNotEnded)) Require(r.start + r.length <= p.start + p.length);
    }
  }
  // Every sibling list is linked both ways and its members name their parent.
  uint64_t linked = 0;
  for (uint32_t p = 0; p < count; ++p) {
    const uint32_t first = doc.Element(p).firstChild;
    if (first == 0) continue;
    Require(doc.Element(first).flags & update::kXmlFirstChild);
    uint32_t prev = 0;
    for (uint32_t c = first; c != 0; c = doc.Element(c).nextSibling) {
      Require(doc.Element(c).parent == p);
      if (prev != 0) Require(doc.Element(c).prevSibling == prev);
      prev = c;
      Require(++linked < count);
    }
    Require(doc.Element(first).prevSibling == prev);
  }
  Require(linked == count - 1);
}

// Depth-first over the whole tree with the navigation calls only.
void Walk(update::XmlDocument& doc) {
  if (!doc.FindNextElement()) return;
  const uint32_t limit = doc.ElementCount() * 4 + 8;
  uint32_t steps = 0;
  std::string sink;
  for (;;) {
    Require(++steps < limit);
    sink += doc.CurrentTagName();
    sink += doc.ElementText();
    if (doc.FindNextChild()) {
      sink += doc.ChildText();
      sink += doc.ChildAttributeValue("a");
      sink += doc.ChildAttributeValue("n");
      Require(doc.EnterElement());
      continue;
    }
    // No further child here: climb until a level has one more.
    bool moved = false;
    while (doc.LeaveElement()) {
      if (doc.FindNextChild()) {
        Require(doc.EnterElement());
        moved = true;
        break;
      }
    }
    if (moved) continue;
    if (!doc.FindNextElement()) break;
  }
  Require(sink.size() < (uint64_t{1} << 40));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  update::XmlDocument doc;
  const bool wellFormed =
      doc.ParseText(std::string_view(reinterpret_cast<const char*>(data), size));
  Require(wellFormed == doc.IsWellFormed());
  Require(wellFormed || !doc.ErrorText().empty());
  CheckIndex(doc);
  Walk(doc);
  return 0;
}

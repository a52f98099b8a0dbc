/*
 * Decodes XML entity references by scanning for each '&', trying a numeric reference when '#'
 * follows and the five predefined names otherwise, and copying everything else through unchanged.
 * A numeric reference becomes a code point, is encoded as UTF-8 and is then converted to the
 * system code page. A reference that does not parse, or whose character the code page lacks,
 * leaves its '&' as plain text.
 */
#include "update/xml/xml_entities.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "base/codepage.h"

namespace update {
namespace {

struct NamedEntity {
  std::string_view name;  // between '&' and ';'
  char value;
};
// Searched in order; a name matches only when ';' follows it at once, so "&ampx;" matches nothing
// and its '&' is kept.
constexpr NamedEntity kNamedEntities[] = {
    {"lt", '<'}, {"amp", '&'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'},
};

// A reference's ';' must come within this many characters after "&#".
constexpr size_t kNumericReferenceReach = 6;

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string EncodeUtf8(uint32_t cp) {
  std::string s;
  // The usual UTF-8 layout: one byte below 0x80, two below 0x800, three below 0x10000, four above
  // that; 0xE9, for example, gives 0xC3 0xA9.
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// `ref` starts just after "&#" and ends just before ';'. Answers the character
// in the system code page, or nothing when the reference names no character
// that the code page holds.
std::optional<std::string> DecodeNumericReference(std::string_view ref) {
  const bool hex = !ref.empty() && ref[0] == 'x';
  if (hex) ref.remove_prefix(1);
  if (ref.empty()) return std::nullopt;
  uint32_t cp = 0;
  for (char c : ref) {
    const int d = DigitValue(c, hex);
    if (d < 0) return std::nullopt;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);  // at most 5 digits: no overflow
  }
  // Zero, values past the Unicode range and surrogate halves name no character.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  std::string acp = codepage::Utf8ToAcp(EncodeUtf8(cp));
  // The converter writes '?' for a character that the code page lacks.
  if (acp.empty() || (acp == "?" && cp != '?')) return std::nullopt;
  return acp;
}

}  // namespace

void AppendXmlDecoded(std::string_view text, std::string* out) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Each run without '&' is copied in a single append.
    const void* amp = std::memchr(text.data() + pos, '&', text.size() - pos);
    if (!amp) break;
    const size_t at = static_cast<const char*>(amp) - text.data();
    out->append(text, pos, at - pos);
    // From here pos is past the '&', so a failed reference emits only the '&' and scanning resumes
    // at the next character; "&&amp;" gives "&&".
    pos = at + 1;
    const std::string_view rest = text.substr(pos);
    bool decoded = false;
    if (!rest.empty() && rest[0] == '#') {
      // Only the six characters after '#' are searched for ';'. For "&#65;", rest is "#65;", the
      // window is "65;" and semi is 2, so ref is "65" and pos moves on by 4, past the ';'.
      const size_t semi = rest.substr(1, kNumericReferenceReach).find(';');
      if (semi != std::string_view::npos) {
        if (auto ch = DecodeNumericReference(rest.substr(1, semi))) {
          out->append(*ch);
          pos += 1 + semi + 1;
          decoded = true;
        }
      }
    } else {
      for (const NamedEntity& e : kNamedEntities) {
        if (rest.size() > e.name.size() && rest.starts_with(e.name) && rest[e.name.size()] == ';') {
          out->push_back(e.value);
          pos += e.name.size() + 1;
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out->push_back('&');
  }
  // The tail after the last reference, or the whole text when it has no '&'.
  out->append(text, pos, std::string_view::npos);
}

}  // namespace update

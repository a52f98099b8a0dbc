/*
 * Converts between UTF-8, UTF-16 and wide text by way of code points, under one policy for bad
 * input. DecodeUtf8 reads a single well-formed character. IsValidUtf8 and ForEachCodePoint both
 * step through text with it, so what validation refuses is exactly what conversion turns into
 * U+FFFD, one per bad byte. AppendUtf8 and AppendUtf16 encode code points. FromUtf16 pairs
 * surrogates for both char16_t and 16-bit wchar_t. The wide functions pick their path at compile
 * time from the size of wchar_t.
 */
#include "common/text/utf8.h"

namespace str {
namespace {

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The length of the well-formed character at s[i] and its value, or 0 when
// the byte there begins none. The second byte's range rules out overlong
// forms, surrogates and values beyond U+10FFFF.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* codePoint) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t extra;
  // Only the second byte is bounded, and only for four leads. E0 needs A0 or more, or the value
  // would be an overlong form below U+0800. ED stops at 9F, or it would encode a surrogate. F0
  // needs 90 or more, and F4 stops at 8F, or the value would pass U+10FFFF. For example, ED A0 80
  // would be U+D800, but A0 is above 9F, so it is refused.
  unsigned char low = 0x80, high = 0xBF;
  char32_t value;
  if (c < 0x80) {
    *codePoint = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    value = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    value = c & 0x0F;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    value = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The count s.size() - i includes s[i] itself. A three-byte lead with only two bytes left gives
  // 2 <= 2 and is refused as cut short.
  if (s.size() - i <= extra) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  *codePoint = value;
  return extra + 1;
}

template <class Emit>
void ForEachCodePoint(std::string_view utf8, Emit emit) {
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    const size_t length = DecodeUtf8(utf8, i, &c);
    emit(length ? c : kReplacementCharacter);
    // A bad byte advances by one, so each byte that begins no character yields its own U+FFFD. For
    // example, "x\xE5\xBC" gives x, U+FFFD, U+FFFD.
    i += length ? length : 1;
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // For U+1F600, subtracting gives 0xF600. The high unit is 0xD800 + 0x3D = D83D and the low
    // unit is 0xDC00 + 0x200 = DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Pairs surrogates; units are char16_t, or wchar_t where it has 16 bits.
template <class Unit>
std::string FromUtf16(std::basic_string_view<Unit> utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const auto c = static_cast<char32_t>(utf16[i]);
    if (IsHighSurrogate(c) && i + 1 < utf16.size() && IsLowSurrogate(static_cast<char32_t>(utf16[i + 1]))) {
      // The ++i consumes the low surrogate so it is not read again as a lone one.
      AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(utf16[++i]) - 0xDC00));
    } else {
      AppendUtf8(out, c);  // a lone surrogate becomes U+FFFD there
    }
  }
  return out;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  // Replacing first means the branches below never encode a surrogate or a value beyond U+10FFFF.
  if (IsSurrogate(cp) || cp > 0x10FFFF) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t ignored;
    const size_t length = DecodeUtf8(s, i, &ignored);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool IsValidUtf16(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (!IsSurrogate(s[i])) continue;
    // A low surrogate first, a high one at the end, or a high one not followed by a low one is
    // refused: these are the units FromUtf16 replaces.
    if (!IsHighSurrogate(s[i]) || i + 1 == s.size() || !IsLowSurrogate(s[i + 1])) return false;
    ++i;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Each UTF-8 byte yields at most one UTF-16 unit, since four-byte characters become two units.
  out.reserve(utf8.size());
  ForEachCodePoint(utf8, [&](char32_t c) { AppendUtf16(out, c); });
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) { return FromUtf16(utf16); }

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  // With 16-bit wchar_t the UTF-16 units are copied across. Otherwise each code point, U+FFFD
  // included, is one wchar_t.
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    std::u16string units = Utf8ToUtf16(utf8);
    out.assign(units.begin(), units.end());
  } else {
    ForEachCodePoint(utf8, [&](char32_t c) { out += static_cast<wchar_t>(c); });
  }
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    return FromUtf16(wide);
  } else {
    std::string out;
    out.reserve(wide.size());
    // UTF-32 units go straight to AppendUtf8, which replaces surrogates and values beyond
    // U+10FFFF.
    for (wchar_t c : wide) AppendUtf8(out, static_cast<char32_t>(c));
    return out;
  }
}

}  // namespace str

// Code-page conversion over the system's converters. They would drop or
// best-fit bad input silently, so valid text goes through in one call and
// only pieces that fail are redone character by character, to replace each
// bad byte and each unmappable character alone.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <string_view>

#include "common/text/utf8.h"
#include "platform/code_page.h"

namespace platform {
namespace {

constexpr UINT kCodePageUtf8 = 65001;
constexpr UINT kCodePageGb18030 = 54936;
constexpr wchar_t kWideReplacement = 0xFFFD;
constexpr char kUtf8Replacement[] = "\xEF\xBF\xBD";
constexpr char kNarrowDefaultChar[] = "?";
// Valid text is converted in pieces of about this many bytes or units, so a
// bad byte costs a character-by-character pass over one piece only.
constexpr size_t kPiece = 4096;

std::string Folded(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    folded += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return folded;
}

bool ParseNumber(std::string_view digits, UINT* number) {
  if (digits.empty() || digits.size() > 5) return false;
  UINT value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<UINT>(c - '0');
  }
  *number = value;
  return true;
}

// The code page number of a name as the layer's callers and the system locale
// give them; 0 when the system has no such code page.
UINT CodePageOf(const std::string& name) {
  const std::string folded = Folded(name);
  struct Alias {
    const char* name;
    UINT codePage;
  };
  // The locale names of the machines the programs meet.
  static constexpr Alias kAliases[] = {
      {"UTF8", kCodePageUtf8}, {"GB18030", kCodePageGb18030}, {"GBK", 936},      {"GB2312", 936},
      {"BIG5", 950},      {"SHIFTJIS", 932},     {"SJIS", 932},     {"EUCKR", 949},
      {"EUCJP", 20932},   {"KOI8R", 20866},      {"ASCII", 20127},  {"USASCII", 20127},
      {"ANSIX3.41968", 20127}, {"LATIN1", 28591}, {"TIS620", 874},
  };
  UINT codePage = 0;
  for (const Alias& alias : kAliases) {
    if (folded == alias.name) codePage = alias.codePage;
  }
  if (codePage == 0) {
    if (folded.rfind("CP", 0) == 0) ParseNumber(std::string_view(folded).substr(2), &codePage);
    else if (folded.rfind("WINDOWS", 0) == 0) ParseNumber(std::string_view(folded).substr(7), &codePage);
    else if (folded.rfind("ISO8859", 0) == 0 && ParseNumber(std::string_view(folded).substr(7), &codePage))
      codePage += 28590;
  }
  return codePage != 0 && IsValidCodePage(codePage) ? codePage : 0;
}

// How characters of a code page are cut out of its bytes.
enum class Shape {
  kSingleByte,
  kDoubleByte,  // a lead byte and one more
  kGb18030,     // one, two or four bytes
  kUtf8,
  kOpaque,      // stateful ones: no cutting and no error detection
};

struct Converter {
  UINT codePage = 0;
  Shape shape = Shape::kOpaque;

  bool ok() const { return codePage != 0; }
  DWORD DecodeFlags() const { return shape == Shape::kOpaque ? 0 : MB_ERR_INVALID_CHARS; }
};

// Code pages with shift states, whose bytes cannot be cut into characters
// (and for which the system takes no error-checking flags).
bool IsStateful(UINT codePage) {
  return codePage == 42 || codePage == 52936 || codePage == 65000 || (codePage >= 50220 && codePage <= 50229) ||
         (codePage >= 57002 && codePage <= 57011);
}

Converter ConverterOf(const std::string& name) {
  Converter converter;
  converter.codePage = CodePageOf(name);
  if (!converter.ok()) return converter;
  CPINFO info{};
  if (converter.codePage == kCodePageUtf8) converter.shape = Shape::kUtf8;
  else if (converter.codePage == kCodePageGb18030) converter.shape = Shape::kGb18030;
  else if (!GetCPInfo(converter.codePage, &info)) converter.codePage = 0;
  else if (info.MaxCharSize == 1) converter.shape = Shape::kSingleByte;
  else if (info.MaxCharSize == 2 && !IsStateful(converter.codePage)) converter.shape = Shape::kDoubleByte;
  return converter;
}

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The length the character starting at p claims (at least 1; it may reach
// past the end of the text).
size_t ClaimedLength(const Converter& cv, const unsigned char* p, size_t left) {
  const unsigned char lead = p[0];
  switch (cv.shape) {
    case Shape::kDoubleByte:
      return IsDBCSLeadByteEx(cv.codePage, lead) ? 2 : 1;
    case Shape::kGb18030:
      if (!InRange(lead, 0x81, 0xFE)) return 1;
      return left >= 2 && InRange(p[1], 0x30, 0x39) ? 4 : 2;
    case Shape::kUtf8:
      if (InRange(lead, 0xC2, 0xDF)) return 2;
      if (InRange(lead, 0xE0, 0xEF)) return 3;
      if (InRange(lead, 0xF0, 0xF4)) return 4;
      return 1;
    default:
      return 1;
  }
}

// Whether the `size` bytes at p (no more than the claimed length) can be, or
// begin, a character, by the structure of the code page alone.
bool IsWellFormedStart(const Converter& cv, const unsigned char* p, size_t size) {
  switch (cv.shape) {
    case Shape::kGb18030:
      if (size < 2) return true;
      if (InRange(p[1], 0x30, 0x39)) return (size < 3 || InRange(p[2], 0x81, 0xFE)) && (size < 4 || InRange(p[3], 0x30, 0x39));
      return InRange(p[1], 0x40, 0x7E) || InRange(p[1], 0x80, 0xFE);
    case Shape::kUtf8: {
      if (size < 2) return true;
      // The second byte's range depends on the lead (no overlong forms,
      // surrogates or values past U+10FFFF); later ones are plain continuations.
      unsigned char low = 0x80, high = 0xBF;
      if (p[0] == 0xE0) low = 0xA0;
      else if (p[0] == 0xED) high = 0x9F;
      else if (p[0] == 0xF0) low = 0x90;
      else if (p[0] == 0xF4) high = 0x8F;
      if (!InRange(p[1], low, high)) return false;
      for (size_t i = 2; i < size; ++i) {
        if (!InRange(p[i], 0x80, 0xBF)) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

// How many bytes at the end begin a character that the text does not finish,
// walking from the start as the converter would, one byte on past each that
// starts no character. The system's converters are not relied on for this:
// some take a cut character without an error.
size_t CutCharacterAtEnd(const Converter& cv, std::string_view bytes) {
  if (cv.shape == Shape::kOpaque || cv.shape == Shape::kSingleByte) return 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t left = bytes.size() - at;
    const size_t length = ClaimedLength(cv, data + at, left);
    const size_t present = std::min(length, left);
    if (!IsWellFormedStart(cv, data + at, present)) {
      ++at;
    } else if (present < length) {
      return left;
    } else {
      at += length;
    }
  }
  return 0;
}

// Appends the wide form of bytes; false (nothing appended) when the system
// finds them invalid.
bool AppendDecoded(const Converter& cv, std::string_view bytes, std::wstring* out) {
  if (bytes.empty()) return true;
  if (bytes.size() > INT_MAX) return false;
  const int inSize = static_cast<int>(bytes.size());
  const int size = MultiByteToWideChar(cv.codePage, cv.DecodeFlags(), bytes.data(), inSize, nullptr, 0);
  if (size <= 0) return false;
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(size));
  if (MultiByteToWideChar(cv.codePage, cv.DecodeFlags(), bytes.data(), inSize, out->data() + at, size) != size) {
    out->resize(at);
    return false;
  }
  return true;
}

// Decodes one piece that failed as a whole: each character alone, a byte that
// starts none becoming U+FFFD.
void DecodeCharByChar(const Converter& cv, std::string_view piece, std::wstring* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  size_t at = 0;
  while (at < piece.size()) {
    const size_t length = ClaimedLength(cv, bytes + at, piece.size() - at);
    if (length <= piece.size() - at && AppendDecoded(cv, piece.substr(at, length), out)) {
      at += length;
    } else {
      out->push_back(kWideReplacement);
      ++at;
    }
  }
}

std::wstring Decode(const Converter& cv, std::string_view bytes, size_t* incompleteTail) {
  std::wstring out;
  if (bytes.empty()) return out;
  // A cut character at the end is reported when asked; otherwise its first
  // byte is bad, and the converter goes on after it.
  if (const size_t cut = CutCharacterAtEnd(cv, bytes); cut > 0) {
    out = Decode(cv, bytes.substr(0, bytes.size() - cut), nullptr);
    if (incompleteTail) {
      *incompleteTail = cut;
    } else {
      out.push_back(kWideReplacement);
      out += Decode(cv, bytes.substr(bytes.size() - cut + 1), nullptr);
    }
    return out;
  }
  if (AppendDecoded(cv, bytes, &out) || cv.shape == Shape::kOpaque) return out;
  // Pieces end on a character boundary by the claimed lengths, so no
  // character is cut between two of them.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = start;
    while (end < bytes.size() && end - start < kPiece) end += ClaimedLength(cv, data + end, bytes.size() - end);
    end = std::min(end, bytes.size());
    const std::string_view piece = bytes.substr(start, end - start);
    if (!AppendDecoded(cv, piece, &out)) DecodeCharByChar(cv, piece, &out);
    start = end;
  }
  return out;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends the code page's form of wide text; false (nothing appended) when a
// character cannot be written there or the system finds the text invalid.
bool AppendEncoded(const Converter& cv, std::wstring_view wide, std::string* out) {
  if (wide.empty()) return true;
  if (wide.size() > INT_MAX) return false;
  const int inSize = static_cast<int>(wide.size());
  // UTF-8 and GB18030 hold every character but refuse lone surrogates; the
  // others report a character they lack, and must not put a look-alike.
  const bool total = cv.shape == Shape::kUtf8 || cv.shape == Shape::kGb18030;
  const DWORD flags = total ? WC_ERR_INVALID_CHARS : cv.shape == Shape::kOpaque ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* defaultChar = total ? nullptr : kNarrowDefaultChar;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = total || cv.shape == Shape::kOpaque ? nullptr : &usedDefault;
  const int size = WideCharToMultiByte(cv.codePage, flags, wide.data(), inSize, nullptr, 0, defaultChar,
                                       usedDefaultOut);
  if (size <= 0 || usedDefault) return false;
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(size));
  if (WideCharToMultiByte(cv.codePage, flags, wide.data(), inSize, out->data() + at, size, defaultChar,
                          usedDefaultOut) != size) {
    out->resize(at);
    return false;
  }
  return true;
}

// Encodes one piece that failed as a whole: each character (a surrogate pair
// is one) alone, one that cannot be written becoming one replacement.
void EncodeCharByChar(const Converter& cv, std::wstring_view piece, std::string* out) {
  const std::string_view replacement = cv.shape == Shape::kUtf8 ? kUtf8Replacement : kNarrowDefaultChar;
  size_t at = 0;
  while (at < piece.size()) {
    const bool pair = at + 1 < piece.size() && IsHighSurrogate(piece[at]) && IsLowSurrogate(piece[at + 1]);
    const size_t length = pair ? 2 : 1;
    if (!AppendEncoded(cv, piece.substr(at, length), out)) out->append(replacement);
    at += length;
  }
}

std::string Encode(const std::string& codePage, std::wstring_view wide) {
  std::string out;
  const Converter cv = ConverterOf(codePage);
  if (!cv.ok() || wide.empty()) return out;
  if (AppendEncoded(cv, wide, &out) || cv.shape == Shape::kOpaque) return out;
  size_t start = 0;
  while (start < wide.size()) {
    size_t end = std::min(wide.size(), start + kPiece);
    if (end < wide.size() && IsLowSurrogate(wide[end]) && IsHighSurrogate(wide[end - 1])) ++end;
    const std::wstring_view piece = wide.substr(start, end - start);
    if (!AppendEncoded(cv, piece, &out)) EncodeCharByChar(cv, piece, &out);
    start = end;
  }
  return out;
}

}  // namespace

std::wstring DecodeCodePage(const std::string& codePage, std::string_view bytes) {
  const Converter cv = ConverterOf(codePage);
  if (cv.shape == Shape::kUtf8) return str::Utf8ToWide(bytes);
  return cv.ok() ? Decode(cv, bytes, nullptr) : std::wstring();
}

std::string EncodeCodePage(const std::string& codePage, std::wstring_view wide) {
  if (CodePageOf(codePage) == kCodePageUtf8) return str::WideToUtf8(wide);
  return Encode(codePage, wide);
}

size_t IncompleteTailBytes(const std::string& codePage, std::string_view bytes) {
  const Converter cv = ConverterOf(codePage);
  size_t tail = 0;
  if (cv.ok()) Decode(cv, bytes, &tail);
  return tail;
}

}  // namespace platform

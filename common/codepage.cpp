#include "common/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "platform/system_locale.h"

namespace codepage {
namespace {

// The wide side is wchar_t in the host's own layout.
constexpr char kWide[] = "WCHAR_T";
constexpr char kUtf8[] = "UTF-8";
constexpr wchar_t kWideReplacement = 0xFFFD;
constexpr char kUtf8Replacement[] = "\xEF\xBF\xBD";
// What the Windows converters put for a character the code page lacks.
constexpr char kNarrowDefaultChar[] = "?";

bool IsUtf8(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    folded += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return folded == "UTF8";
}

class Iconv {
 public:
  Iconv(const std::string& from, const std::string& to) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Converts `in` (units of `unit` bytes), putting `replacement` for each unit
// that cannot be converted and going on after it. With incompleteTail set, an
// incomplete character at the very end is not replaced but reported there as
// its byte count.
std::string Convert(const std::string& from, const std::string& to, std::string_view in,
                    size_t unit, std::string_view replacement, size_t* incompleteTail = nullptr) {
  if (incompleteTail) *incompleteTail = 0;
  std::string out;
  if (in.empty()) return out;
  Iconv cd(from, to);
  if (!cd.ok()) return out;
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char buffer[4096];
  // One iconv call into the buffer; flush writes the closing shift sequence
  // of stateful encodings.
  auto step = [&](bool flush) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t result = flush ? iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft)
                          : iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    return result;
  };
  while (inLeft > 0) {
    if (step(false) != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno == EINVAL && incompleteTail) {
      *incompleteTail = inLeft;
      break;
    }
    // EILSEQ, or EINVAL for a cut character: skip one unit and resynchronise.
    out.append(replacement);
    size_t skip = inLeft < unit ? inLeft : unit;
    inPtr += skip;
    inLeft -= skip;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  }
  step(true);
  return out;
}

std::string_view NarrowReplacement(const std::string& target) {
  return IsUtf8(target) ? std::string_view(kUtf8Replacement) : std::string_view(kNarrowDefaultChar);
}

std::wstring Decode(const std::string& from, std::string_view bytes) {
  std::string_view replacement(reinterpret_cast<const char*>(&kWideReplacement), sizeof kWideReplacement);
  std::string raw = Convert(from, kWide, bytes, 1, replacement);
  std::wstring wide(raw.size() / sizeof(wchar_t), L'\0');
  std::memcpy(wide.data(), raw.data(), wide.size() * sizeof(wchar_t));
  return wide;
}

std::string Encode(const std::string& to, std::wstring_view wide) {
  std::string_view raw(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
  return Convert(kWide, to, raw, sizeof(wchar_t), NarrowReplacement(to));
}

}  // namespace

std::string SystemName() { return platform::SystemCodePageName(); }

std::wstring AcpToWide(std::string_view acp) { return Decode(SystemName(), acp); }
std::string WideToAcp(std::wstring_view wide) { return Encode(SystemName(), wide); }
std::wstring Utf8ToWide(std::string_view utf8) { return Decode(kUtf8, utf8); }
std::string WideToUtf8(std::wstring_view wide) { return Encode(kUtf8, wide); }

// Through wide text, so a character the target lacks becomes one '?' however
// many bytes it had in the source.
std::string AcpToUtf8(std::string_view acp) { return WideToUtf8(AcpToWide(acp)); }
std::string Utf8ToAcp(std::string_view utf8) { return WideToAcp(Utf8ToWide(utf8)); }

std::string NameOf(unsigned codePage) {
  switch (codePage) {
    case 0: return SystemName();
    case 65001: return kUtf8;
    case 54936: return "GB18030";
    default: return "CP" + std::to_string(codePage);
  }
}

std::wstring ToWide(unsigned codePage, std::string_view bytes) { return Decode(NameOf(codePage), bytes); }
std::string FromWide(unsigned codePage, std::wstring_view wide) { return Encode(NameOf(codePage), wide); }

size_t WholeCharPrefix(std::string_view acp, size_t maxBytes) {
  if (acp.size() <= maxBytes) return acp.size();
  size_t tail = 0;
  Convert(SystemName(), kWide, acp.substr(0, maxBytes), 1, {}, &tail);
  return maxBytes - tail;
}

}  // namespace codepage

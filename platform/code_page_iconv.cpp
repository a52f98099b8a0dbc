// Code-page conversion over iconv.
#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "common/text/utf8.h"
#include "platform/code_page.h"

namespace platform {
namespace {

// The wide side is wchar_t in the host's own layout.
constexpr char kWide[] = "WCHAR_T";
constexpr wchar_t kWideReplacement = 0xFFFD;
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

}  // namespace

std::wstring DecodeCodePage(const std::string& codePage, std::string_view bytes) {
  if (IsUtf8(codePage)) return str::Utf8ToWide(bytes);
  std::string_view replacement(reinterpret_cast<const char*>(&kWideReplacement), sizeof kWideReplacement);
  std::string raw = Convert(codePage, kWide, bytes, 1, replacement);
  std::wstring wide(raw.size() / sizeof(wchar_t), L'\0');
  std::memcpy(wide.data(), raw.data(), wide.size() * sizeof(wchar_t));
  return wide;
}

std::string EncodeCodePage(const std::string& codePage, std::wstring_view wide) {
  if (IsUtf8(codePage)) return str::WideToUtf8(wide);
  std::string_view raw(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
  return Convert(kWide, codePage, raw, sizeof(wchar_t), kNarrowDefaultChar);
}

size_t IncompleteTailBytes(const std::string& codePage, std::string_view bytes) {
  size_t tail = 0;
  Convert(codePage, kWide, bytes, 1, {}, &tail);
  return tail;
}

}  // namespace platform

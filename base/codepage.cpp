/*
 * Turns code-page numbers and the system code page into converter names and runs each conversion
 * between code pages through wide text. The platform layer decodes and encodes, and UTF-8 goes
 * through the str helpers. SystemName is called on every conversion rather than stored, so the
 * tests' code-page pin applies to each call.
 */
#include "base/codepage.h"

#include "common/text/utf8.h"
#include "platform/code_page.h"
#include "platform/system_locale.h"

namespace codepage {
namespace {

constexpr char kUtf8[] = "UTF-8";

using platform::DecodeCodePage;
using platform::EncodeCodePage;

}  // namespace

std::string SystemName() { return platform::SystemCodePageName(); }

std::wstring AcpToWide(std::string_view acp) { return DecodeCodePage(SystemName(), acp); }
std::string WideToAcp(std::wstring_view wide) { return EncodeCodePage(SystemName(), wide); }
std::wstring Utf8ToWide(std::string_view utf8) { return str::Utf8ToWide(utf8); }
std::string WideToUtf8(std::wstring_view wide) { return str::WideToUtf8(wide); }

// Through wide text, so a character the target lacks becomes one '?' however
// many bytes it had in the source.
std::string AcpToUtf8(std::string_view acp) { return WideToUtf8(AcpToWide(acp)); }
std::string Utf8ToAcp(std::string_view utf8) { return WideToAcp(Utf8ToWide(utf8)); }

// 0 becomes the system name, 65001 and 54936 have fixed names, and any other number becomes "CP"
// plus its digits, e.g. 1252 gives "CP1252".
std::string NameOf(unsigned codePage) {
  switch (codePage) {
    case 0: return SystemName();
    case 65001: return kUtf8;
    case 54936: return "GB18030";
    default: return "CP" + std::to_string(codePage);
  }
}

std::wstring ToWide(unsigned codePage, std::string_view bytes) { return DecodeCodePage(NameOf(codePage), bytes); }
std::string FromWide(unsigned codePage, std::wstring_view wide) { return EncodeCodePage(NameOf(codePage), wide); }

// A text that fits is returned whole without decoding. Otherwise the text is cut at maxBytes and
// the bytes of any character the cut leaves unfinished are dropped: in "a" followed by two
// double-byte characters, maxBytes 2 keeps 2 - 1 = 1 byte.
size_t WholeCharPrefix(std::string_view acp, size_t maxBytes) {
  if (acp.size() <= maxBytes) return acp.size();
  return maxBytes - platform::IncompleteTailBytes(SystemName(), acp.substr(0, maxBytes));
}

}  // namespace codepage

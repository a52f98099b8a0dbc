// The system's converters behind one contract: these cases hold for every
// back end, on text long enough to be converted in several pieces.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Where two long texts first differ (npos when equal), so a failure prints a
// position instead of pages of text.
template <typename Text>
size_t FirstDifference(const Text& a, const Text& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return i;
  }
  return a.size() == b.size() ? Text::npos : std::min(a.size(), b.size());
}

TEST(CodePageConversion, BadBytesFarIntoLongTextAreReplacedOneByOne) {
  const std::string zhong = "\xD6\xD0";  // 中 in GBK
  std::string gbk;
  std::wstring wide;
  // Bad bytes at several distances, past any piece size a converter may use.
  for (int i = 0; i < 12000; ++i) {
    gbk += (i % 3 == 0) ? std::string("a") : zhong;
    wide += (i % 3 == 0) ? L'a' : L'\u4E2D';
    if (i == 2047 || i == 4096 || i == 9001) {
      gbk += "\xFF\xFF";  // starts no character
      wide += std::wstring(2, kReplacement);
    }
  }
  EXPECT_EQ(FirstDifference(DecodeCodePage("CP936", gbk), wide), std::wstring::npos);
  EXPECT_EQ(FirstDifference(DecodeCodePage("CP936", gbk + "\xD6"), wide + kReplacement), std::wstring::npos)
      << "a cut character at the end";
  const std::string valid = gbk.substr(0, gbk.find('\xFF'));
  EXPECT_EQ(FirstDifference(EncodeCodePage("CP936", wide.substr(0, 2048)), valid), std::string::npos);
}

TEST(CodePageConversion, CharactersTheTargetLacksBecomeOneReplacementEach) {
  auto x = [](size_t n) { return std::string(n, 'x'); };
  auto wx = [](size_t n) { return std::wstring(n, L'x'); };
  // Not in code page 1252, outside the basic plane, and a lone surrogate.
  const std::wstring wide =
      wx(5000) + L"\u4E2D" + wx(1999) + L"\U0001F600" + wx(998) + std::wstring(1, wchar_t(0xDC00)) + wx(1000);
  EXPECT_EQ(FirstDifference(EncodeCodePage("CP1252", wide), x(5000) + "?" + x(1999) + "?" + x(998) + "?" + x(1000)),
            std::string::npos);
  EXPECT_EQ(FirstDifference(EncodeCodePage("UTF-8", wide), x(5000) + "\xE4\xB8\xAD" + x(1999) + "\xF0\x9F\x98\x80" +
                                                             x(998) + "\xEF\xBF\xBD" + x(1000)),
            std::string::npos);
}

struct TailCase {
  std::string codePage;
  std::string bytes;
  size_t tail;
};

void ExpectTails(const std::vector<TailCase>& cases) {
  for (const TailCase& c : cases) {
    EXPECT_EQ(IncompleteTailBytes(c.codePage, c.bytes), c.tail) << c.codePage << " case of " << c.bytes.size() << " bytes";
  }
}

TEST(CodePageConversion, IncompleteTailsOfMultiByteCharacters) {
  ExpectTails({
      {"UTF-8", "a\xE4\xB8", 2},      {"UTF-8", "a\xE4", 1},         {"UTF-8", "a\xE4\x41", 0},
      {"UTF-8", "a\xF0\x9F\x98", 3},  {"UTF-8", "\xE4\xE4\xB8", 2},  // the first lead is bad, the second cut
      {"UTF-8", "\xE4\xB8\xAD", 0},   {"CP936", "\xD5\x5C\xD5", 1},   {"CP936", "\xD5\x5C", 0},
      {"CP1252", "caf\xE9", 0},
  });
}

TEST(CodePageConversion, Gb18030FourByteCharacters) {
  if (DecodeCodePage("GB18030", "a").empty()) GTEST_SKIP() << "this system has no GB18030 converter";
  ExpectTails({
      {"GB18030", "a\x81", 1},         {"GB18030", "a\x81\x30", 2},
      {"GB18030", "a\x81\x30\x81", 3}, {"GB18030", "a\x81\x30\x81\x30", 0},
  });
  EXPECT_EQ(DecodeCodePage("GB18030", "\x81\x30\x81\x30"), L"\u0080");
  EXPECT_EQ(DecodeCodePage("GB18030", "a\x81\x30"), L"a\uFFFD0") << "a cut character's first byte is bad";
}

TEST(CodePageConversion, UnknownCodePagesGiveEmptyText) {
  EXPECT_EQ(DecodeCodePage("CP1", "abc"), L"");
  EXPECT_EQ(EncodeCodePage("NO-SUCH-CODE-PAGE", L"abc"), "");
  EXPECT_EQ(IncompleteTailBytes("NO-SUCH-CODE-PAGE", "a\xE4"), 0u);
}

}  // namespace
}  // namespace platform

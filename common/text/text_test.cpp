#include <gtest/gtest.h>

#include "common/text/ascii.h"
#include "common/text/base64.h"
#include "common/text/ini_lines.h"
#include "common/text/utf8.h"

namespace {

TEST(TextTest, CaseFoldingTouchesOnlyAsciiLetters) {
  // GBK 丄 is 81 41: its trail byte looks like 'A' but the bytes stay.
  EXPECT_EQ(str::AsciiLower("ABC\x81\x41 \xC3\x84z"), "abc\x81\x61 \xC3\x84z");
  EXPECT_EQ(str::AsciiUpper("update.exe \xE4"), "UPDATE.EXE \xE4");
  EXPECT_TRUE(str::EqualsIgnoreAsciiCase("/FileMissing", "/filemissing"));
  EXPECT_FALSE(str::EqualsIgnoreAsciiCase("\xC4", "\xE4"));
  EXPECT_FALSE(str::EqualsIgnoreAsciiCase("ab", "abc"));
  EXPECT_TRUE(str::StartsWithIgnoreAsciiCase("HTTP://x", "http://"));
  EXPECT_FALSE(str::StartsWithIgnoreAsciiCase("htt", "http"));
  EXPECT_EQ(str::FindIgnoreAsciiCase("a /FILEMISSING b", "/filemissing"), 2u);
  EXPECT_EQ(str::FindIgnoreAsciiCase("abc", "abcd"), std::string_view::npos);
  EXPECT_EQ(str::FindIgnoreAsciiCase("abc", ""), 0u);
}

TEST(TextTest, TrimRemovesBlanksAtBothEndsOnly) {
  EXPECT_EQ(str::Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(str::Trim(" \t\r\n"), "");
  EXPECT_EQ(str::TrimLeft("  x "), "x ");
  EXPECT_EQ(str::TrimRight("  x "), "  x");
}

TEST(TextTest, Utf8EncodesEveryLengthAndReplacesWhatIsNoCharacter) {
  struct Case {
    char32_t cp;
    std::string bytes;
  } cases[] = {
      {U'A', "A"},           {0x7FF, "\xDF\xBF"},          {0x4E2D, "\xE4\xB8\xAD"},
      {0x1F600, "\xF0\x9F\x98\x80"}, {0xD800, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    str::AppendUtf8(out, c.cp);
    EXPECT_EQ(out, "<" + c.bytes) << static_cast<unsigned>(c.cp);
  }
}

// One table for the validator and both converters: whatever the validator
// refuses, the conversion replaces, one U+FFFD per byte that begins no
// character.
TEST(TextTest, Utf8IsValidatedAndConvertedByOnePolicy) {
  struct Case {
    std::string bytes;
    bool valid;
    std::u16string utf16;
  } cases[] = {
      {"", true, u""},
      {"plain", true, u"plain"},
      {"\xC3\xA9", true, u"\u00E9"},                          // two bytes
      {"\xE5\xBC\xA0\xE4\xBC\x9F", true, u"\u5F20\u4F1F"},        // two CJK characters
      {"卓越助手", true, u"卓越助手"},
      {"\xF0\x9F\x98\x80", true, u"\U0001F600"},                // beyond the BMP: a pair
      {"\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"},                // the last code point
      {"\xD5\xC5\xCE\xB0", false, u"\uFFFD\uFFFD\u03B0"},         // GBK bytes, not UTF-8
      {"\xC0\xAF", false, u"\uFFFD\uFFFD"},                      // overlong '/'
      {"a\xE0\x80\xAF", false, u"a\uFFFD\uFFFD\uFFFD"},             // overlong in three bytes
      {"\xF0\x80\x80\xAF", false, u"\uFFFD\uFFFD\uFFFD\uFFFD"},      // overlong in four bytes
      {"\xED\xA0\x80", false, u"\uFFFD\uFFFD\uFFFD"},             // an encoded surrogate
      {"\xF4\x90\x80\x80", false, u"\uFFFD\uFFFD\uFFFD\uFFFD"},      // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", false, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // five-byte form
      {"x\xE5\xBC", false, u"x\uFFFD\uFFFD"},                    // cut short at the end
      {"\xE5\x41\xA0", false, u"\uFFFDA\uFFFD"},                // a continuation byte missing
      {"\x80z", false, u"\uFFFDz"},                            // a stray continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str::IsValidUtf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(str::Utf8ToUtf16(c.bytes), c.utf16) << c.bytes;
    EXPECT_TRUE(str::IsValidUtf16(c.utf16)) << c.bytes;
    // Valid text comes back byte for byte; the rest as its replacement.
    const std::string back = str::Utf16ToUtf8(c.utf16);
    if (c.valid) {
      EXPECT_EQ(back, c.bytes);
    }
    EXPECT_TRUE(str::IsValidUtf8(back)) << c.bytes;
    // wchar_t is UTF-32 here and UTF-16 on Windows: the same text either way.
    EXPECT_EQ(str::WideToUtf8(str::Utf8ToWide(c.bytes)), back) << c.bytes;
  }

  struct Utf16Case {
    std::u16string units;
    std::string utf8;
  } utf16Cases[] = {
      {u"a\xD800", "a\xEF\xBF\xBD"},                      // lone high surrogate at the end
      {u"\xDC00z", "\xEF\xBF\xBDz"},                      // lone low surrogate
      {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},        // a pair in the wrong order
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},              // the pair in order
  };
  for (const Utf16Case& c : utf16Cases) {
    EXPECT_EQ(str::Utf16ToUtf8(c.units), c.utf8);
    EXPECT_EQ(str::IsValidUtf16(c.units), c.utf8.find("\xEF\xBF\xBD") == std::string::npos);
  }
  // Lone surrogates in wide text, whatever its width.
  EXPECT_EQ(str::WideToUtf8(std::wstring(L"x") + wchar_t(0xD800) + L"y"), "x\xEF\xBF\xBDy");
}

TEST(TextTest, IniLinesAreClassifiedAsTheEngineReadsThem) {
  auto line = str::ClassifyIniLine("\xEF\xBB\xBF [ Drive E ] ", true);
  EXPECT_EQ(line.kind, str::IniLineKind::kSection);
  EXPECT_EQ(line.name, "Drive E");
  line = str::ClassifyIniLine(" Path = media/usb = x \r", false);
  EXPECT_EQ(line.kind, str::IniLineKind::kKey);
  EXPECT_EQ(line.name, "Path");
  EXPECT_EQ(line.value, "media/usb = x");
  EXPECT_EQ(str::ClassifyIniLine("; Path=x", false).kind, str::IniLineKind::kComment);
  EXPECT_EQ(str::ClassifyIniLine("\xEF\xBB\xBF[x]", false).kind, str::IniLineKind::kOther);
  EXPECT_EQ(str::ClassifyIniLine("  ", false).kind, str::IniLineKind::kBlank);
  int keys = 0;
  str::ForEachIniLine("[a]\r\nk=1\nj=2", [&](const str::IniLine& l) { keys += l.kind == str::IniLineKind::kKey; });
  EXPECT_EQ(keys, 2);
}

TEST(TextTest, Base64RoundTripsAndRefusesMalformedText) {
  const std::pair<std::string, std::string> known[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : known) {
    EXPECT_EQ(str::Base64Encode(bytes), text);
    EXPECT_EQ(str::Base64Decode(text), bytes) << text;
  }
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm 9", "Zg==Zg==", "Zm=v"}) {
    EXPECT_FALSE(str::Base64Decode(bad).has_value()) << bad;
  }
}

}  // namespace

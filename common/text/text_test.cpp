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

TEST(TextTest, OnlyWellFormedUtf8IsValid) {
  struct Case {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xE5\xBC\xA0\xE4\xBC\x9F", true},           // two CJK characters
      {"\xF0\x9F\x98\x80", true},                   // beyond the BMP
      {"\xD5\xC5\xCE\xB0", false},                   // the same two characters in GBK
      {"\xC0\xAF", false},                           // overlong '/'
      {"\xE0\x80\xAF", false},                       // overlong in three bytes
      {"\xF0\x80\x80\xAF", false},                   // overlong in four bytes
      {"\xED\xA0\x80", false},                       // a surrogate
      {"\xF4\x90\x80\x80", false},                   // beyond U+10FFFF
      {"\xE5\xBC", false},                           // cut short
      {"\xE5\x41\xA0", false},                       // a continuation byte missing
  };
  for (const Case& c : cases) EXPECT_EQ(str::IsValidUtf8(c.bytes), c.valid) << c.bytes;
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

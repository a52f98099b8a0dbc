/*
 * Tests the codepage functions with the system code page pinned to GBK in SetUp, so every test
 * runs on double-byte text. The tests cover round trips through all six conversions, empty input,
 * replacement of bad bytes and unmappable characters, numbered code pages, and whole-character
 * prefixes.
 */
#include "base/codepage.h"

#include <gtest/gtest.h>

#include "platform/testing/environment.h"

namespace {

class CodePage : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::PinGbkCodePage(); }
};

// One string in three encodings. The round-trip test turns each form into each other form, so all
// three must hold the same text.
struct Text {
  std::wstring wide;
  std::string utf8;
  std::string gbk;
};

const Text kTexts[] = {
    {L"中文测试", "中文测试", "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4"},
    {L"正在检查更新…", "正在检查更新…", "\xD5\xFD\xD4\xDA\xBC\xEC\xB2\xE9\xB8\xFC\xD0\xC2\xA1\xAD"},
    {L"D:\\文档\\Update\\deploy.ini", "D:\\文档\\Update\\deploy.ini", "D:\\\xCE\xC4\xB5\xB5\\Update\\deploy.ini"},
    // Trail bytes that look like ASCII ('@' and '\\').
    {L"丂誠", "丂誠", "\x81\x40\xD5\x5C"},
};

TEST_F(CodePage, GbkRoundTrips) {
  for (const Text& t : kTexts) {
    // Streaming t.utf8 labels a failure with the row it came from.
    EXPECT_EQ(codepage::AcpToWide(t.gbk), t.wide) << t.utf8;
    EXPECT_EQ(codepage::WideToAcp(t.wide), t.gbk) << t.utf8;
    EXPECT_EQ(codepage::AcpToUtf8(t.gbk), t.utf8) << t.utf8;
    EXPECT_EQ(codepage::Utf8ToAcp(t.utf8), t.gbk) << t.utf8;
    EXPECT_EQ(codepage::Utf8ToWide(t.utf8), t.wide) << t.utf8;
    EXPECT_EQ(codepage::WideToUtf8(t.wide), t.utf8) << t.utf8;
  }
}

TEST_F(CodePage, EmptyTextStaysEmpty) {
  EXPECT_EQ(codepage::AcpToWide(""), L"");
  EXPECT_EQ(codepage::WideToAcp(L""), "");
  EXPECT_EQ(codepage::AcpToUtf8(""), "");
  EXPECT_EQ(codepage::Utf8ToAcp(""), "");
  EXPECT_EQ(codepage::Utf8ToWide(""), L"");
  EXPECT_EQ(codepage::WideToUtf8(L""), "");
}

TEST_F(CodePage, BadInputIsReplacedAndTheRestKept) {
  // Each byte that starts no valid character becomes U+FFFD.
  EXPECT_EQ(codepage::AcpToWide("a\xFF" "b"), L"a\uFFFDb");
  // A lead byte with no trail byte at the end becomes one U+FFFD; it is not dropped.
  EXPECT_EQ(codepage::AcpToWide("\xD6\xD0\xD6"), L"中\uFFFD") << "cut double-byte character at the end";
  EXPECT_EQ(codepage::AcpToUtf8("x\xFFy"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(codepage::Utf8ToWide("a\xC3(b"), L"a\uFFFD(b");
  // Two bytes of an unfinished three-byte sequence give one U+FFFD per byte.
  EXPECT_EQ(codepage::Utf8ToWide("\xE4\xB8"), L"\uFFFD\uFFFD");
  // A character GBK lacks becomes one '?', however long its UTF-8 form.
  EXPECT_EQ(codepage::Utf8ToAcp("a\xF0\x9F\x98\x80" "b"), "a?b");
  EXPECT_EQ(codepage::WideToAcp(L"a\U0001F600b"), "a?b");
  // Lone surrogates cannot be written as UTF-8.
  EXPECT_EQ(codepage::WideToUtf8(std::wstring(L"x") + wchar_t(0xD800) + L"y"), "x\xEF\xBF\xBDy");
}

TEST_F(CodePage, NumberedCodePages) {
  // With the GBK pin in place, 0 resolves to that name.
  EXPECT_EQ(codepage::NameOf(0), "GBK");
  EXPECT_EQ(codepage::ToWide(0, "\xD6\xD0"), L"中");
  EXPECT_EQ(codepage::ToWide(1252, "caf\xE9 \x80"), L"café €");
  EXPECT_EQ(codepage::FromWide(932, L"日本"), "\x93\xFA\x96\x7B");
  EXPECT_EQ(codepage::FromWide(65001, L"中"), "中");
  // NameOf(1) is "CP1", which the converter does not know, so the result is empty.
  EXPECT_EQ(codepage::ToWide(1, "abc"), L"") << "unknown code page";
}

TEST_F(CodePage, WholeCharPrefixNeverSplitsACharacter) {
  const std::string text = "a\xD6\xD0\xCE\xC4";  // "a中文"
  // Each pair is (maxBytes, expected length). A limit of 2 or 4 falls between the two bytes of a
  // character and backs off one byte; 9 exceeds the 5-byte text and returns all of it.
  const std::pair<size_t, size_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 5}, {9, 5}};
  for (auto [max, expected] : cases) EXPECT_EQ(codepage::WholeCharPrefix(text, max), expected) << max;
  // A trail byte equal to '\\' does not end a character early.
  EXPECT_EQ(codepage::WholeCharPrefix("\xD5\x5C\xD5\x5C", 3), 2u);
}

}  // namespace

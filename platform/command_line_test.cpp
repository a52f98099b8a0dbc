/*
 * Tests the command-line conversions against fixed split and quote examples. It also checks that
 * joining a list and splitting it again returns the same list, both for fixed lists and for random
 * ones drawn from the characters the rule treats specially.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <random>

namespace platform {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, SplitsByTheRuntimeRule) {
  struct Case {
    std::string_view text;
    Args expected;
  };
  // Each case pairs input text with the exact list expected. In the Program Files case, \" is a
  // literal quote, so the run stays open and " next" joins the same argument.
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {R"("abc" d e)", {"abc", "d", "e"}},
      {R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
      {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
      {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
      {R"(a"b"" c d)", {R"(ab" c d)"}},  // "" inside quotes: literal quote, run goes on
      {R"("")", {""}},
      {R"("" "")", {"", ""}},
      {R"(\\server\share\)", {R"(\\server\share\)"}},
      {R"("C:\Program Files\" next)", {R"(C:\Program Files" next)"}},  // the classic trap
      {R"("C:\dir\\" x)", {R"(C:\dir\)", "x"}},
      {R"("unterminated run)", {"unterminated run"}},
      {R"( /ltsilent /verysilent /LangType="zh-CN" /dir="C:\Program Files\Zu ZE Zivud")",
       {"/ltsilent", "/verysilent", "/LangType=zh-CN", R"(/dir=C:\Program Files\Zu ZE Zivud)"}},
      {"FromWeb&a|b;$(id) 中文 \"测 试\"", {"FromWeb&a|b;$(id)", "中文", "测 试"}},
      {std::string_view("a b\0c d", 7), {"a", "b"}},  // NUL ends the text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.text), c.expected) << "text: [" << c.text << "]";
  }
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(QuoteArgument("plain"), "plain");
  EXPECT_EQ(QuoteArgument(R"(C:\dir\file)"), R"(C:\dir\file)");
  EXPECT_EQ(QuoteArgument(""), R"("")");
  EXPECT_EQ(QuoteArgument("a b"), R"("a b")");
  // The trailing backslash is doubled, or it would escape the closing quote.
  EXPECT_EQ(QuoteArgument(R"(C:\Program Files\)"), R"("C:\Program Files\\")");
  EXPECT_EQ(QuoteArgument(R"(say "hi")"), R"("say \"hi\"")");
  // One backslash before a quote becomes three: doubled to two, plus one escaping the quote.
  EXPECT_EQ(QuoteArgument(R"(\"x)"), R"("\\\"x")");
}

TEST(CommandLine, JoinedListsSplitBackUnchanged) {
  const Args fixed[] = {
      {},
      {""},
      {"", "", ""},
      {"a b", "c\\", "\\\"", "\"\"", "x\\\\\\\"y", " ", "\t"},
      {"中文 路径\\", "&|;<>$(x)`y`", "%PATH%", "'single'"},
  };
  for (const Args& args : fixed) {
    EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args) << JoinCommandLine(args);
  }

  // Random lists over the characters the rule treats specially.
  const std::string alphabet = "ab \t\"\\\\\\&\xE4\xB8\xAD";
  // A fixed seed draws the same lists on every run, so a failure repeats. The alphabet holds the
  // backslash three times, so runs of backslashes come up often.
  std::mt19937 rng(20240607);
  for (int round = 0; round < 3000; ++round) {
    // Zero to three arguments of zero to seven characters each, so empty lists and empty arguments
    // are drawn too.
    Args args(rng() % 4);
    for (auto& arg : args) {
      size_t len = rng() % 8;
      for (size_t i = 0; i < len; ++i) arg += alphabet[rng() % alphabet.size()];
    }
    const std::string joined = JoinCommandLine(args);
    // ASSERT ends the test at the first mismatch, instead of reporting the same fault thousands of
    // times.
    ASSERT_EQ(SplitCommandLine(joined), args) << "joined: [" << joined << "]";
  }
}

}  // namespace
}  // namespace platform

/*
 * Checks CCmdLineParser against tables of cases: how a command line is cut into tokens, how the
 * bridge's own option string reads real command lines, which option strings Parse accepts or
 * rejects, and what the parsed options and positional slots hold afterwards. Each row runs under
 * SCOPED_TRACE with its input, so a failure names its case. Values are read through ValueOf, so an
 * absent value and a real one fit the same string columns.
 */
#include "webbridge/shell/cmd_line_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webbridge/shell/bridge_app.h"

namespace webbridge {
namespace {

// GetValue gives null both for an unknown name and for an empty value, so "(null)" stands for
// either; the names used here are all in the option string, so it marks an empty value, as in the
// -testZu "" case.
std::string ValueOf(const CCmdLineParser& parser, const char* name) {
  const char* value = parser.GetValue(name);
  return value ? value : "(null)";
}

// Tabs stay inside a token because only 0x20 separates, and quotes join with the text around them,
// so x"y z"w is the single token xy zw.
TEST(CmdLineParser, TokensSplitAtSpacesOnlyAndQuotesGroup) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"  a   b  ", {"a", "b"}},
      {"a\tb c", {"a\tb", "c"}},
      {"x", {"x"}},
      {"ab c", {"ab", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"\" x", {"", "x"}},
      {"x\"y z\"w", {"xy zw"}},
      {"a \"b c", {"a", "b c"}},  // an unclosed quote runs to the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // No Parse is called: tokens are ready once the constructor has run.
    EXPECT_EQ(CCmdLineParser(c.line).tokens(), c.tokens);
  }
}

// The ASSERT pins the option string all rows depend on: three optional options with defaults
// close, close and open, so an empty line parses true with exactly those values. A bare -filewatch
// keeps its default, -testZu open extra fails on the token with no positional slot yet keeps open,
// and -bogus stops matching so the later -testZu is never reached.
TEST(CmdLineParser, BridgeOptionsFromTheCommandLine) {
  ASSERT_EQ(BuildOptionString(), "%?[t|testZu]?=close%?[f|filewatch]?=close%?[w|webwatch]?=open");
  struct Case {
    std::string line;
    bool parsed;
    std::string testZu, filewatch, webwatch;
  } cases[] = {
      {"", true, "close", "close", "open"},
      {"-webwatch close -filewatch open", true, "close", "open", "close"},
      {"-testZu open", true, "open", "close", "open"},
      {"   -testZu    open  ", true, "open", "close", "open"},
      {"-filewatch", true, "close", "close", "open"},
      {"-filewatch -webwatch close", true, "close", "close", "close"},
      {"-testZu x", true, "x", "close", "open"},
      {"-testZu \"open\"", true, "open", "close", "open"},
      {"-testZu \"\"", true, "(null)", "close", "open"},
      // Short letters never match, so parsing stops with every default.
      {"-t open", false, "close", "close", "open"},
      // Matched before the failure: kept.
      {"-testZu open extra", false, "open", "close", "open"},
      {"-webwatch close -bogus -testZu open", false, "close", "close", "close"},
      {"-testZu\topen", false, "close", "close", "open"},
      {"-TESTZU open", false, "close", "close", "open"},
      {"\"-testZu open\"", false, "close", "close", "open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CCmdLineParser parser(c.line);
    // Parse always runs before the values are read, and failing rows still check all three values,
    // which pins what the matching left set before it stopped.
    EXPECT_EQ(parser.Parse(BuildOptionString()), c.parsed);
    EXPECT_EQ(ValueOf(parser, "testZu"), c.testZu);
    EXPECT_EQ(ValueOf(parser, "filewatch"), c.filewatch);
    EXPECT_EQ(ValueOf(parser, "webwatch"), c.webwatch);
  }
}

// Only Parse's result is checked. A required option with no long name, like %a, can never be
// matched and so always fails; trailing text after ] makes a switch, so "-ab v" leaves v without a
// slot; a required value is taken even when it starts with '-'; a second -name cannot stand in for
// -more; and $$ needs exactly two leftover tokens.
TEST(CmdLineParser, OptionStringLanguage) {
  struct Case {
    std::string optionFormat;
    std::string line;
    bool parsed;
  } cases[] = {
      {"", "", true},
      {"%?a", "", true},
      {"%a", "", false},       // required, and a letter alone can never be given
      {"%", "", false},        // item too short
      {"%?", "", false},       // no name
      {"x%?a", "", false},     // neither an item nor '$'
      {"%?[t|x]", "", false},  // long name too short
      {"%?[tx|ab]", "", false},
      {"%?[t|ab", "", false},
      {"%?[t|ab]?", "", false},  // '?' without default
      {"%?[t|ab]?=", "-ab", true},
      {"%?[t|ab]X", "-ab", true},  // trailing text: a switch
      {"%?[t|ab]X", "-ab v", false},
      {"%[n|name]:", "-name v", true},
      {"%[n|name]:", "-name -v", true},
      {"%[n|name]:", "-name", false},  // value missing
      {"%[n|name]:", "", false},       // required option missing
      {"%[n|name]%[m|more]", "-name -more", true},
      {"%[n|name]%[m|more]", "-name -name", false},  // one option twice is not two
      {"$$", "a b", true},
      {"$$", "a", false},
      {"$$", "a b c", false},
      {"%?[v|verbose]$", "-verbose file", true},
      {"%?[v|verbose]$", "-verbose", false},
      {"%?[a|aa]$%?[b|bb]", "x", false},  // that '$' is inside the first item
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.optionFormat + " / " + c.line);
    EXPECT_EQ(CCmdLineParser(c.line).Parse(c.optionFormat), c.parsed);
  }
}

// One mixed option string checked field by field: options keep their order from the option string,
// the bare item %?q gets letter q and an empty name, and its $$ slots take the two leftover tokens
// in order.
TEST(CmdLineParser, OptionsAndPositionalsKeepTheirParts) {
  CCmdLineParser parser("-name v -flag one two");
  ASSERT_TRUE(parser.Parse("%[n|name]:%?[f|flag]%?[d|def]?=dflt%?q$$"));
  const auto& options = parser.options();
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(options[0]->kind, OptionKind::kRequiredValue);
  EXPECT_TRUE(options[0]->required);
  EXPECT_EQ(options[0]->letter, 'n');
  EXPECT_EQ(options[0]->value, "v");
  EXPECT_EQ(options[1]->kind, OptionKind::kSwitch);
  EXPECT_TRUE(options[1]->seen);
  EXPECT_EQ(options[2]->kind, OptionKind::kOptionalValue);
  // -def was not on the line, so seen stays false and value keeps the default dflt from the option
  // string.
  EXPECT_FALSE(options[2]->seen);
  EXPECT_EQ(options[2]->value, "dflt");
  EXPECT_EQ(options[3]->letter, 'q');
  EXPECT_EQ(options[3]->name, "");
  ASSERT_EQ(parser.positionals().size(), 2u);
  EXPECT_EQ(*parser.positionals()[0], "one");
  EXPECT_EQ(*parser.positionals()[1], "two");
  // The switch -flag was seen, yet it holds no value, so GetValue answers null as for an unknown
  // name.
  EXPECT_EQ(parser.GetValue("flag"), nullptr);  // a switch has no value
  EXPECT_EQ(parser.GetValue("nosuch"), nullptr);
}

}  // namespace
}  // namespace webbridge

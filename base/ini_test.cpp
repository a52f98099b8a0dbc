/*
 * Tests the INI functions on files written into a temporary folder, with the code page pinned to
 * GBK. The tests cover lookups by section and key, cuts to a buffer size, integer parsing, and
 * edits by WriteString and WriteSection compared byte for byte. They also cover refused writes and
 * two processes writing one file at once. Most tests run a table of cases and label each failure
 * with its section, key or case name.
 */
#include "base/ini.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/testing/environment.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/run_program.h"

namespace {

// GBK bytes: 设置 (a section), 名 (a key), 中 and 中文 (values).
#define GBK_SETTINGS "\xC9\xE8\xD6\xC3"
#define GBK_NAME "\xC3\xFB"
#define GBK_ZHONG "\xD6\xD0"
#define GBK_ZHONGWEN "\xD6\xD0\xCE\xC4"

// Each test gets the GBK pin and a fresh folder in dir_.
class Ini : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::PinGbkCodePage(); }
  platform::testing::TempFolder dir_;
};

TEST_F(Ini, GetStringFindsValuesAsWindowsDoes) {
  // The file opens with a UTF-8 byte order mark and mixes CR LF and LF lines. The first section
  // must therefore be found past the mark, and both kinds of line end must be read.
  const std::string file = dir_.Write("ProductCfg.ini",
                                      "\xEF\xBB\xBF[General]\r\n"
                                      "FrameVersion = 3.1.0  \r\n"
                                      "LangType=zh-cn\n"
                                      "; Commented=yes\n"
                                      "DocumentPath=\"C:\\Users\\me\\Documents\"\n"
                                      "Single='quoted'\n"
                                      "Mismatch=\"half'\n"
                                      "Empty=\n"
                                      "NoEquals\n"
                                      "Dup=first\n"
                                      "Dup=second\n"
                                      "  [ Launcher ]  \n"
                                      "LauncherTimeOut=30\n"
                                      "[general]\n"
                                      "LangType=later section of the same name\n"
                                      "[" GBK_SETTINGS "]\n" GBK_NAME "=" GBK_ZHONG "\n"
                                      // 丄: its trail byte is 'A'; 乤 differs only in 'a'.
                                      "[\x81\x41]\nk=upper\n"
                                      "[\xFF]\nk=not GBK\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  // Section and key names match without regard to ASCII case or surrounding blanks. Of duplicate
  // keys, the first one wins, and so does the first of two sections with the same name. A
  // commented line or a line without '=' is no key. A section whose trail byte differs only in
  // ASCII case stays distinct. Two different bytes that both fail to decode still name different
  // sections.
  const Case cases[] = {
      {"General", "FrameVersion", "3.1.0"},
      {"GENERAL", "langtype", "zh-cn"},
      {"General", "DocumentPath", "C:\\Users\\me\\Documents"},
      {"General", "Single", "quoted"},
      {"General", "Mismatch", "\"half'"},
      {"General", "Empty", ""},
      {"General", "Commented", "dflt"},
      {"General", "; Commented", "dflt"},
      {"General", "NoEquals", "dflt"},
      {"General", "Dup", "first"},
      {"General", "Missing", "dflt"},
      {" Launcher ", " LauncherTimeOut ", "30"},
      {"Launcher", "LangType", "dflt"},
      {"Missing", "LangType", "dflt"},
      {GBK_SETTINGS, GBK_NAME, GBK_ZHONG},
      {"\x81\x41", "K", "upper"},
      {"\x81\x61", "k", "dflt"},
      {"\xFF", "k", "not GBK"},
      {"\xFE", "k", "dflt"},  // also no character, but other bytes
  };
  for (const Case& c : cases) {
    // 256 bytes is enough that no value in the table is cut.
    EXPECT_EQ(ini::GetString(file, c.section, c.key, "dflt", 256), c.expected) << c.section << "/" << c.key;
  }
}

TEST_F(Ini, GetStringHonoursTheBufferSize) {
  const std::string file =
      dir_.Write("a.ini", "[s]\nplain=abcdef\nquoted=\"abcdef\"\nwide=" GBK_ZHONGWEN "\n");
  struct Case {
    const char* key;
    const char* defaultValue;
    size_t size;
    const char* expected;
  };
  // A quoted value is unquoted before the cut. A default loses its trailing spaces before the cut,
  // so "  default  " with size 5 becomes "  default" and keeps its first 4 bytes, "  de".
  const Case cases[] = {
      {"plain", "", 4, "abc"},
      {"plain", "", 7, "abcdef"},
      {"plain", "", 1, ""},
      {"plain", "", 0, ""},
      {"quoted", "", 4, "abc"},
      {"wide", "", 4, GBK_ZHONG},  // three bytes would split 文
      {"wide", "", 5, GBK_ZHONGWEN},
      {"missing", "default  ", 64, "default"},
      {"missing", "  default  ", 5, "  de"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini::GetString(file, "s", c.key, c.defaultValue, c.size), c.expected) << c.key << " " << c.size;
  }
  // A missing file still gives the default without its trailing space.
  EXPECT_EQ(ini::GetString(dir_.File("none.ini"), "s", "plain", "def ", 64), "def") << "missing file";
}

TEST_F(Ini, GetIntTakesTheLeadingNumber) {
  const std::string file = dir_.Write("UserSetting.ini",
                                      "[SoftSetting]\r\n"
                                      "dec=42\r\nneg=-7\r\nplus=+5\r\nhex=0x1A\r\nupperhex= 0X1f \r\n"
                                      "tail=12abc\r\nword=abc\r\nempty=\r\nquoted=\"8\"\r\nsign=-\r\n"
                                      "big=99999999999\r\nsmall=-99999999999\r\n");
  // The 31 for upperhex shows the value reaches parsing without its surrounding blanks. The sign
  // row gives 0, not 99, because the value is not empty until the sign is removed. big and small
  // saturate at the int limits.
  const std::pair<const char*, int> cases[] = {
      {"dec", 42},   {"neg", -7},   {"plus", 5},    {"hex", 26},           {"upperhex", 31},        {"tail", 12},
      {"word", 0},   {"empty", 99}, {"quoted", 8},  {"sign", 0},           {"big", INT_MAX},        {"small", INT_MIN},
      {"missing", 99},
  };
  // The section is written in lower case while the file says SoftSetting, so every row also checks
  // case-insensitive section lookup.
  for (auto [key, expected] : cases) EXPECT_EQ(ini::GetInt(file, "softsetting", key, 99), expected) << key;
  EXPECT_EQ(ini::GetInt(dir_.File("none.ini"), "SoftSetting", "dec", 99), 99);
}

// One edit case: before is the starting file, or nullptr for no file, and after is the exact
// expected content. The WriteSection test leaves key and value null.
struct Edit {
  const char* name;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST_F(Ini, WriteStringChangesOnlyItsKey) {
  // When a key is replaced in place, the file's spelling is kept but the blanks and trailing note
  // are lost. A new key goes after the section's last line, even a comment, and before the blank
  // line. Line ends follow the file, and a new file gets CR LF.
  const Edit edits[] = {
      {"replace in place, file spelling of the key kept", "; top\n[A]\nx=1\n  Key = old ; note\n\n[B]\ny=2\n", "a",
       "key", "new", "; top\n[A]\nx=1\nKey=new\n\n[B]\ny=2\n"},
      {"new key after the section's last line", "; top\n[A]\nx=1\n; end of A\n\n[B]\ny=2\n", "A", "z", "3",
       "; top\n[A]\nx=1\n; end of A\nz=3\n\n[B]\ny=2\n"},
      {"new key in a CR LF file", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"new key when the file lacks a final line end", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"new section at the end", "[A]\nx=1", "C", " k ", "v w", "[A]\nx=1\n[C]\nk=v w\n"},
      {"new file uses CR LF", nullptr, "update", "showtime", "2024-01-02 03:04:05",
       "[update]\r\nshowtime=2024-01-02 03:04:05\r\n"},
  };
  for (const Edit& e : edits) {
    // Each row overwrites edit.ini with its own before text, or uses a fresh name when no file
    // should exist.
    const std::string file = e.before ? dir_.Write("edit.ini", e.before) : dir_.File("new.ini");
    ASSERT_TRUE(ini::WriteString(file, e.section, e.key, e.value)) << e.name;
    EXPECT_EQ(platform::testing::ReadFile(file), e.after) << e.name;
    // Reads the value back through the same section and key, expecting a leading blank in the
    // value to be dropped.
    EXPECT_EQ(ini::GetString(file, e.section, e.key, "<none>", 256), e.value[0] == ' ' ? e.value + 1 : e.value)
        << e.name;
  }
}

TEST_F(Ini, WriteSectionReplacesTheWholeSection) {
  const Edit edits[] = {
      {"replace keeps other sections and the blank line", "[IS_OVER]\r\nDOWN_OVER=no\r\n; c\r\nold=1\r\n\r\n[URL]\r\nURL=x\r\n",
       "is_over", nullptr, nullptr, "[IS_OVER]\r\nDOWN_OVER=yes\r\n\r\n[URL]\r\nURL=x\r\n"},
      {"last section without a final line end", "[A]\nx=1\n[IS_OVER]\nDOWN_OVER=no", "IS_OVER", nullptr, nullptr,
       "[A]\nx=1\n[IS_OVER]\nDOWN_OVER=yes\n"},
      {"header alone", "[IS_OVER]", "IS_OVER", nullptr, nullptr, "[IS_OVER]\r\nDOWN_OVER=yes\r\n"},
      {"missing section appended", "[A]\nx=1\n", "IS_OVER", nullptr, nullptr, "[A]\nx=1\n[IS_OVER]\nDOWN_OVER=yes\n"},
      {"new file", nullptr, "IS_OVER", nullptr, nullptr, "[IS_OVER]\r\nDOWN_OVER=yes\r\n"},
  };
  for (const Edit& e : edits) {
    const std::string file = e.before ? dir_.Write("deploy.ini", e.before) : dir_.File("new.ini");
    ASSERT_TRUE(ini::WriteSection(file, e.section, {"DOWN_OVER=yes"})) << e.name;
    EXPECT_EQ(platform::testing::ReadFile(file), e.after) << e.name;
    // Every row writes the same line, so one lookup with a lower-case section and key checks them
    // all; a size of 10 holds "yes".
    EXPECT_EQ(ini::GetString(file, "IS_OVER", "down_over", "", 10), "yes") << e.name;
  }
  const std::string file = dir_.Write("two.ini", "[URL]\nURL=a\nold=1\n[B]\n");
  ASSERT_TRUE(ini::WriteSection(file, "URL", {"URL=b", "second=2"}));
  // An empty list leaves [B] as a bare header.
  ASSERT_TRUE(ini::WriteSection(file, "B", {}));
  EXPECT_EQ(platform::testing::ReadFile(file), "[URL]\nURL=b\nsecond=2\n[B]\n");
}

TEST_F(Ini, NonAsciiNamesAndValuesRoundTrip) {
  const std::string file = dir_.File("gbk.ini");
  ASSERT_TRUE(ini::WriteString(file, GBK_SETTINGS, GBK_NAME, GBK_ZHONGWEN));
  // The second write replaces the first value in place rather than adding a line, and the new file
  // uses CR LF.
  ASSERT_TRUE(ini::WriteString(file, GBK_SETTINGS, GBK_NAME, GBK_ZHONG));
  EXPECT_EQ(platform::testing::ReadFile(file), "[" GBK_SETTINGS "]\r\n" GBK_NAME "=" GBK_ZHONG "\r\n");
  EXPECT_EQ(ini::GetString(file, GBK_SETTINGS, GBK_NAME, "", 64), GBK_ZHONG);
}

// Each refused write carries a line break, an '=' in the key, a key starting with ';', or a blank
// key. The file is compared afterwards to show that none of them touched it.
TEST_F(Ini, RefusedWritesLeaveTheFileAlone) {
  const std::string before = "[A]\nx=1\n";
  const std::string file = dir_.Write("a.ini", before);
  EXPECT_FALSE(ini::WriteString(file, "A", "x", "1\n[Injected]\ny=2"));
  EXPECT_FALSE(ini::WriteString(file, "A\r\n[B]", "x", "1"));
  EXPECT_FALSE(ini::WriteString(file, "A", "x=y", "1"));
  EXPECT_FALSE(ini::WriteString(file, "A", "; x", "1"));
  EXPECT_FALSE(ini::WriteString(file, "A", "  ", "1"));
  EXPECT_FALSE(ini::WriteSection(file, "A", {"x=1", "y=2\nz=3"}));
  EXPECT_EQ(platform::testing::ReadFile(file), before);

  const std::string inMissingFolder = dir_.File("no/such/folder/a.ini");
  EXPECT_FALSE(ini::WriteString(inMissingFolder, "A", "x", "1"));
  EXPECT_FALSE(ini::WriteSection(inMissingFolder, "A", {"x=1"}));
  // A refused write in a missing folder creates neither the folder nor the file.
  EXPECT_FALSE(std::filesystem::exists(inMissingFolder));
}

// Two copies of the write tool each add 200 keys to one file after both are released by the start
// file. All 400 keys must be present afterwards with their values, which holds only if no write
// overwrote another's change.
TEST_F(Ini, TwoProcessesWritingOneFileLoseNoUpdate) {
  const std::string file = dir_.File("shared.ini");
  const std::string start = dir_.File("start");
  constexpr int kKeysEach = 200;
  int results[2] = {-1, -1};
  std::thread writers[2];
  for (int w = 0; w < 2; ++w) {
    std::vector<std::string> args = {file, "w" + std::to_string(w) + "_", std::to_string(kKeysEach), start};
    // Each thread takes its own copy of args and writes only its own slot in results.
    writers[w] = std::thread([args, &result = results[w]] {
      result = platform::testing::RunProgram(INI_WRITE_TOOL, args);
    });
  }
  // The start file is created after both threads are launched, so the two processes begin writing
  // together.
  dir_.Write("start", "");
  for (auto& writer : writers) writer.join();
  // A 0 exit means every write in that process succeeded; the tool returns 3 when the start file
  // never appears.
  ASSERT_EQ(results[0], 0);
  ASSERT_EQ(results[1], 0);
  int present = 0;
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kKeysEach; ++i) {
      std::string key = "w" + std::to_string(w) + "_" + std::to_string(i);
      // The bool adds 1 for each key found with the value it was given.
      present += ini::GetString(file, "Keys", key, "", 32) == std::to_string(i);
    }
  }
  EXPECT_EQ(present, 2 * kKeysEach);
}

}  // namespace

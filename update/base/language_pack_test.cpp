/*
 * Tests the language pack's loader and template. MakeFile builds a file in memory, LoadText writes
 * it to a temporary folder and loads it into a fresh LanguagePack, and each case then checks
 * single slots. The cases pin that slots are filled by line position after the header lines, that
 * the key on a line is never compared, and how trailing spaces, escaped line ends, LF-only files
 * and missing files are handled.
 */
#include "update/base/language_pack.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/testing/temp_folder.h"

using update::LanguagePack;

namespace {

// Builds a language file: header lines, then one line per given slot text.
std::string MakeFile(const std::vector<std::string>& header, const std::vector<std::string>& slotLines,
                     const char* eol = "\r\n") {
  std::string text;
  for (auto& h : header) text += h + eol;
  // No line end follows the last slot line, so the file ends without a trailing newline and the
  // last slot must still load.
  for (size_t i = 0; i < slotLines.size(); ++i) text += slotLines[i] + (i + 1 < slotLines.size() ? eol : "");
  return text;
}

std::vector<std::string> StandardLines() {
  std::vector<std::string> lines;
  // One line per slot, kLanguageSlotCount (26) in all, with slot i holding "text<i>", so a
  // misplaced slot shows up as the wrong number.
  for (int i = 0; i < update::kLanguageSlotCount; ++i)
    lines.push_back(std::string("Lumitrack.update.") + LanguagePack::KeyName(static_cast<update::LanguageSlot>(i)) +
                    " = text" + std::to_string(i));
  return lines;
}

LanguagePack LoadText(const std::string& text) {
  const platform::testing::TempFolder folder("lt-lang");
  // A local pack, not Instance(), so each case starts with empty slots and never touches the
  // shared pack.
  LanguagePack pack;
  pack.Load(folder.Write("text.lang", text));
  return pack;
}

TEST(LanguagePack, TemplateStartsWithTitleAndHas26Lines) {
  std::ostringstream out;
  LanguagePack::WriteTemplate(out);
  std::string t = out.str();
  EXPECT_EQ(t.rfind("Lumitrack.update.UpdateTital = Zu助手\r\n", 0), 0u);
  EXPECT_EQ(t.back(), '\n');
  EXPECT_NE(t.find("Lumitrack.update.Update1025 = 手动下载\n"), std::string::npos);
  size_t lines = 0;
  for (char c : t) lines += c == '\n';
  EXPECT_EQ(lines, 26u);
}

TEST(LanguagePack, SlotsFilledByPositionAfterHeaderLines) {
  auto lines = StandardLines();
  std::swap(lines[1], lines[2]);  // key order does not matter, position does
  lines[3] = "Lumitrack.update.Update1003 = 正在为您更新%s  ";
  lines[4] = "Lumitrack.update.Update1004 = one\\r\\ntwo";
  lines[5] = "Lumitrack.update.Update1005 =Xtight";
  // The UTF-8 byte-order mark and both header lines come first, so the first slot is on the file's
  // third line.
  LanguagePack pack = LoadText("\xEF\xBB\xBF" + MakeFile({"; comment", "[header]"}, lines));

  EXPECT_EQ(pack.Get(update::UpdateTital), "text0");
  EXPECT_EQ(pack.Get(update::Update1001), "text2");
  EXPECT_EQ(pack.Get(update::Update1002), "text1");
  // Get returns the text raw: the two trailing spaces are dropped, but %s stays because only
  // Formatted substitutes the title.
  EXPECT_EQ(pack.Get(update::Update1003), "正在为您更新%s");
  // The escaped backslash-r backslash-n written in the file becomes a real CR LF in the slot.
  EXPECT_EQ(pack.Get(update::Update1004), "one\r\ntwo");
  EXPECT_EQ(pack.Get(update::Update1005), "tight");  // the character after '=' is skipped
  EXPECT_EQ(pack.Get(update::Update1025), "text25");
}

TEST(LanguagePack, LineWithoutPrefixKeepsSlotAndLaterSlotsStillAdvance) {
  auto lines = StandardLines();
  // The empty line still takes slot 2's position: Update1002 keeps its empty value and Update1003
  // still gets text3 rather than shifting up.
  lines[2] = "";
  LanguagePack pack = LoadText(MakeFile({}, lines));
  EXPECT_EQ(pack.Get(update::Update1001), "text1");
  EXPECT_EQ(pack.Get(update::Update1002), "");
  EXPECT_EQ(pack.Get(update::Update1003), "text3");
}

TEST(LanguagePack, LfOnlyFileLoadsEverySlotInPlace) {
  LanguagePack pack = LoadText(MakeFile({"# header"}, StandardLines(), "\n"));
  EXPECT_EQ(pack.Get(update::UpdateTital), "text0");
  EXPECT_EQ(pack.Get(update::Update1025), "text25");
}

TEST(LanguagePack, MissingFileLeavesSlotsEmpty) {
  LanguagePack pack;
  pack.Load("/nonexistent/zh-CN.lang");
  EXPECT_EQ(pack.Get(update::UpdateTital), "");
}

TEST(LanguagePack, FormattedFillsEveryPlaceholderWithTitle) {
  auto lines = StandardLines();
  lines[0] = "Lumitrack.update.UpdateTital = Zu助手";
  lines[12] = "Lumitrack.update.Update1012 = %s 正在运行，需要【关闭】%s 后";
  LanguagePack pack = LoadText(MakeFile({}, lines));
  // Both %s in slot 12 are replaced by slot 0's text, the title.
  EXPECT_EQ(pack.Formatted(update::Update1012), "Zu助手 正在运行，需要【关闭】Zu助手 后");
}

}  // namespace

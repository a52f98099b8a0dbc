// The reader on a machine whose system code page is GBK (the binary runs with
// the code page pinned to GBK).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/codepage.h"
#include "update/xml/xml_document.h"

namespace update {
namespace {

constexpr char kZhongUtf8[] = "\xE4\xB8\xAD";
constexpr char kZhongGbk[] = "\xD6\xD0";

TEST(XmlDocumentGbk, RunsUnderGbk) { ASSERT_EQ(codepage::SystemName(), "GBK"); }

TEST(XmlDocumentGbk, ReferencesBecomeGbkCharacters) {
  XmlDocument doc;
  // U+0E01 has no GBK form: the reference stays as written.
  ASSERT_TRUE(doc.ParseText("<r><t a='&#20013;'>&#x4E2D;&#x0E01;&#63;</t></r>"));
  ASSERT_TRUE(doc.FindNextChild());
  EXPECT_EQ(doc.ChildText(), std::string(kZhongGbk) + "&#x0E01;?");
  EXPECT_EQ(doc.ChildAttributeValue("a"), kZhongGbk);
}

TEST(XmlDocumentGbk, LoadFileConvertsUnlessAnotherEncodingIsDeclared) {
  const std::string dir = ::testing::TempDir() + "xml_gbk_load";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/f.xml";
  const std::string utf8 = std::string("<a>") + kZhongUtf8 + "</a>";
  const std::string gbk = std::string("<a>") + kZhongGbk + "</a>";
  struct Case {
    std::string file;
    std::string text;
  } cases[] = {
      {utf8, kZhongGbk},
      {"\xEF\xBB\xBF" + utf8, kZhongGbk},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8, kZhongGbk},
      {"<?xml version=\"1.0\" encoding=\"Utf-8\"?>" + utf8, kZhongGbk},
      {"<?xml version=\"1.0\" encoding=\"GBK\"?>" + gbk, kZhongGbk},
      {"<?xml version=\"1.0\" encoding=\"gb2312\"?>" + gbk, kZhongGbk},
      // Declared as something else, so UTF-8 bytes are kept untouched.
      {"<?xml version=\"1.0\" encoding=\"GB18030\"?>" + utf8, kZhongUtf8},
  };
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(path)) << c.file << ": " << doc.ErrorText();
    EXPECT_EQ(doc.ErrorText(), std::to_string(c.file.size()) + " bytes");
    ASSERT_TRUE(doc.FindNextElement());
    EXPECT_EQ(doc.ElementText(), c.text) << c.file;
  }
  // Offsets count bytes of the converted text: the character is 2 bytes here.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << utf8 << "</b>";
  XmlDocument doc;
  EXPECT_FALSE(doc.LoadFile(path));
  EXPECT_EQ(doc.ErrorText(), std::to_string(utf8.size() + 4) +
                                 " bytes, No start tag for end tag 'b' at offset 9");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace update

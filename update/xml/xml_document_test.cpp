/*
 * Tests for XmlDocument, run in the default system code page. The tests cover several areas:
 * table-driven parse verdicts with the exact first error message, how malformed trees are repaired
 * (unclosed elements, stray end tags, truncation), and the navigation patterns used by callers,
 * which are forward child searches in document order and paired EnterElement/LeaveElement. They
 * also cover entity and CDATA decoding, large inputs (index pages, deep nesting, very long tags)
 * and LoadFile's size prefix, system error text and encoding choice. Element numbers follow the
 * order of start tags, and 0 is the document node, so tests can name records by fixed numbers.
 */
#include "update/xml/xml_document.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/file_io.h"
#include "platform/system_error.h"

namespace update {
namespace {

// One table row: the input, the verdict that both ParseText and IsWellFormed must give, and the
// exact ErrorText, which is empty for a well-formed input.
struct ParseCase {
  std::string input;
  bool wellFormed;
  std::string error;
};

// Names the table's cases by their input, the same in every build. Bytes
// that test discovery could take as syntax ('[', ';', '#', '"', '\\'), and
// control and non-ASCII bytes, are shown as %XX.
std::string Readable(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : bytes) {
    // The zero byte is excluded explicitly because strchr also matches the terminating NUL of its
    // set, so without the check a 0 byte would be copied through raw.
    if (c != 0 && (std::isalnum(c) || std::strchr(" <>/=!?-_.:&*,()'", c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low, so 0xE4 prints as %E4.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // An empty input would otherwise print as nothing at all.
  return out.empty() ? "(empty)" : out;
}

// GoogleTest finds this overload by argument-dependent lookup whenever it prints a ParseCase, so
// listings and failures show the readable input instead of raw struct bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << Readable(c.input); }

class XmlParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(XmlParseTable, VerdictAndFirstMessage) {
  const ParseCase& c = GetParam();
  XmlDocument doc;
  EXPECT_EQ(doc.ParseText(c.input), c.wellFormed);
  EXPECT_EQ(doc.IsWellFormed(), c.wellFormed);
  EXPECT_EQ(doc.ErrorText(), c.error);
}

// Offsets in the messages are byte positions of the '<' that opens the construct; for example, in
// "<a></b></a>" the stray "</b>" starts at byte 3. When too few bytes remain to tell what kind of
// tag it is, the message says only "tag".
INSTANTIATE_TEST_SUITE_P(
    Inputs, XmlParseTable,
    ::testing::Values(
        ParseCase{"<a/>", true, ""},
        ParseCase{"<?xml version=\"1.0\"?>\r\n<!-- it's -->\n<!DOCTYPE a [<!ENTITY e '>'>"
                  "<!-- don't -->]>\n<a x='>' y=\"/>\"><b/><![CDATA[<c>]]></a>\n",
                  true, ""},
        ParseCase{"<_a><:b/><\xE4\xB8\xAD/></_a>", true, ""},
        ParseCase{"", false, "Empty document"},
        ParseCase{"just text", false, "No root element"},
        ParseCase{"<a></a><b/>", false, "Root element has sibling"},
        ParseCase{"<a></b></a>", false, "No start tag for end tag 'b' at offset 3"},
        ParseCase{"<a><b></a>", false,
                  "End tag 'a' at offset 6 does not match start tag 'b' at offset 3"},
        ParseCase{"<a>x < y</a>", false, "Incorrect tag name character at offset 5"},
        ParseCase{"<a><1/></a>", false, "Incorrect tag name character at offset 3"},
        ParseCase{"<a><!-x--></a>", false, "Incorrect comment tag at offset 3"},
        ParseCase{"<a><!x></a>", false, "Incorrect ! tag at offset 3"},
        ParseCase{"<a><![x[y]]></a>", false, "Incorrect ! tag at offset 3"},
        ParseCase{"<a b='>", false, "Element tag at offset 0 unterminated"},
        ParseCase{"<a></a", false, "Element end tag at offset 3 unterminated"},
        ParseCase{"<a><?pi", false, "Processing instruction at offset 3 unterminated"},
        ParseCase{"<a><!-- x", false, "Comment at offset 3 unterminated"},
        ParseCase{"<a><![CDATA[x]]", false, "CDATA Section at offset 3 unterminated"},
        ParseCase{"<!DOCTYPE a [ <!ELEMENT a ANY>", false, "Doctype at offset 0 unterminated"},
        ParseCase{"<a><", false, "tag at offset 3 unterminated"},
        ParseCase{"<a><![CDA", false, "tag at offset 3 unterminated"},
        ParseCase{"<a><b>", false, "Element 'b' at offset 3 not ended"},
        // Only the first message is kept.
        ParseCase{"<a></b></c><d", false, "No start tag for end tag 'b' at offset 3"}));

TEST(XmlDocument, UnclosedInnerElementIsClosedWhereItStands) {
  // <i> misses its end tag; its child <c/> moves up to <a>, which closes normally.
  const std::string text = "<r><a><i x='1'><c/></a><z/></r>";
  XmlDocument doc;
  EXPECT_FALSE(doc.ParseText(text));
  EXPECT_EQ(doc.ErrorText(), "End tag 'a' at offset 19 does not match start tag 'i' at offset 6");
  // Numbers follow start-tag order: <r> is 1, <a> 2, <i> 3, <c/> 4 and <z/> 5.
  ASSERT_EQ(doc.ElementCount(), 6u);  // document, r, a, i, c, z
  const uint32_t r = 1, a = 2, i = 3, c = 4, z = 5;
  // Element 0, the document node, carries the not-well-formed mark for the whole parse.
  EXPECT_TRUE(doc.Element(0).flags & kXmlNotWellFormed);

  const XmlElementRecord& ri = doc.Element(i);
  EXPECT_TRUE(ri.flags & kXmlNotEnded);
  // An element closed as not ended spans only its start tag, so its content, and with it <c/>,
  // falls outside it.
  EXPECT_EQ(ri.length, ri.startTagLength);
  EXPECT_EQ(ri.firstChild, 0u);
  EXPECT_EQ(ri.nextSibling, c);

  const XmlElementRecord& rc = doc.Element(c);
  EXPECT_EQ(rc.parent, a);
  EXPECT_EQ(rc.prevSibling, i);
  // c now follows i under a, so it is no longer a first child.
  EXPECT_FALSE(rc.flags & kXmlFirstChild);

  const XmlElementRecord& ra = doc.Element(a);
  EXPECT_FALSE(ra.flags & kXmlNotEnded);
  // a ends just before "<z/>", that is, right after its own four-byte "</a>".
  EXPECT_EQ(ra.start + ra.length, text.find("<z/>"));
  EXPECT_EQ(ra.endTagLength, 4u);
  EXPECT_EQ(ra.firstChild, i);
  // Siblings form a ring through prevSibling: the first child's prevSibling is the last child, so
  // the end of a sibling list is reachable in one step.
  EXPECT_EQ(doc.Element(i).prevSibling, c);  // first child points at the last
  EXPECT_EQ(ra.nextSibling, z);
  EXPECT_EQ(doc.Element(z).parent, r);

  // Navigation sees the repaired tree.
  ASSERT_TRUE(doc.FindNextElement());
  ASSERT_TRUE(doc.FindNextChild("a"));
  ASSERT_TRUE(doc.EnterElement());
  // The repaired i is still found and still has its attribute; its former child c follows as a
  // sibling.
  ASSERT_TRUE(doc.FindNextChild("i"));
  EXPECT_EQ(doc.ChildAttributeValue("x"), "1");
  EXPECT_TRUE(doc.FindNextChild("c"));
}

TEST(XmlDocument, ErrorMarksReachTheEnclosingElements) {
  XmlDocument doc;
  // The stray end tag marks <b>; closing <b> as not ended carries the mark to <a>.
  EXPECT_FALSE(doc.ParseText("<a><b></x></a>"));
  // Element 2 is <b>, which receives the stray "</x>" mark first; element 1 is <a>.
  EXPECT_TRUE(doc.Element(2).flags & kXmlErrorInside);
  EXPECT_TRUE(doc.Element(1).flags & kXmlErrorInside);
  // The mark spreads upward, but <a> itself still matched its end tag.
  EXPECT_FALSE(doc.Element(1).flags & kXmlNotEnded);
}

TEST(XmlDocument, EndTagsKeepMatchingTheNearestOpenNameAfterARepair) {
  // "</a>" closes the inner <a> (and <b> as not ended); the next "</a>" the
  // outer one; "</b>" then has no open element left and only marks <r>.
  XmlDocument doc;
  EXPECT_FALSE(doc.ParseText("<r><a><a><b></a></a></b><c/></r>"));
  // Offsets: <r> 0, outer <a> 3, inner <a> 6, <b> 9, first "</a>" 12.
  EXPECT_EQ(doc.ErrorText(), "End tag 'a' at offset 12 does not match start tag 'b' at offset 9");
  const uint32_t r = 1, outer = 2, inner = 3, b = 4, c = 5;
  EXPECT_EQ(doc.Element(inner).parent, outer);
  EXPECT_EQ(doc.Element(b).parent, inner);
  EXPECT_TRUE(doc.Element(b).flags & kXmlNotEnded);
  EXPECT_FALSE(doc.Element(outer).flags & kXmlNotEnded);
  EXPECT_EQ(doc.Element(outer).nextSibling, c);
  EXPECT_EQ(doc.Element(c).parent, r);
  // The unmatched "</b>" has no open <b> left, so it only marks the innermost open element, <r>.
  EXPECT_TRUE(doc.Element(r).flags & kXmlErrorInside);
  EXPECT_FALSE(doc.Element(r).flags & kXmlNotEnded);
}

TEST(XmlDocument, TruncatedDocumentKeepsWhatWasIndexed) {
  XmlDocument doc;
  EXPECT_FALSE(doc.ParseText("<a><b>1</b><c><d>2</d>"));
  // "<a><b>1</b>" covers bytes 0 to 10, so <c> opens at 11; the message names c even though <a> is
  // still open too.
  EXPECT_EQ(doc.ErrorText(), "Element 'c' at offset 11 not ended");
  // Everything still open ends at its start tag and its children move up, so
  // the whole tree ends up flat at the top, in document order.
  ASSERT_TRUE(doc.FindNextElement("a"));
  // a lost its children when it was closed at its start tag.
  EXPECT_FALSE(doc.FindNextChild());
  // FindNextElement steps across top-level siblings in document order, so the former descendants
  // are reached this way.
  EXPECT_TRUE(doc.FindNextElement("b"));
  EXPECT_EQ(doc.ElementText(), "1");
  EXPECT_TRUE(doc.FindNextElement("c"));
  EXPECT_EQ(doc.ElementText(), "");
  EXPECT_TRUE(doc.FindNextElement("d"));
  EXPECT_EQ(doc.ElementText(), "2");
  EXPECT_FALSE(doc.FindNextElement());
}

constexpr char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<UpdateInfo>\r\n"
    "  <NeedUpdate>1</NeedUpdate>\r\n"
    "  <ForceUpdate>0</ForceUpdate>\r\n"
    "  <UpdateDate>2013-05-06</UpdateDate>\r\n"
    "  <P2PEnabled>1</P2PEnabled>\r\n"
    "  <VersionCode>3.1.0.25</VersionCode>\r\n"
    "  <UpdateType>2</UpdateType>\r\n"
    "  <ChangeLog><![CDATA[<ul><li>Faster &amp; safer</li></ul>]]></ChangeLog>\r\n"
    "  <DownloadUrl>http://example.test/pkg.zip?a=1&amp;b=2</DownloadUrl>\r\n"
    "  <CheckCode>0123456789abcdef0123456789abcdef</CheckCode>\r\n"
    "  <Size>1048576</Size>\r\n"
    "  <Frequency>7</Frequency>\r\n"
    "</UpdateInfo>\r\n";

// The manifest reader's pattern: forward searches from the child found last.
std::string ReadField(XmlDocument& doc, const char* name) {
  // FindNextChild searches onward from the child found last, so fields must be asked for in
  // document order; a field that is absent or lies behind the position reads as "<missing>".
  if (!doc.FindNextChild(name)) return "<missing>";
  // Entering makes the child the main position, so CurrentTagName and ElementText read it; leaving
  // returns to the parent level with that child still current, so the next search continues after
  // it.
  EXPECT_TRUE(doc.EnterElement());
  EXPECT_EQ(doc.CurrentTagName(), name);
  std::string text = doc.ElementText();
  EXPECT_TRUE(doc.LeaveElement());
  return text;
}

TEST(XmlDocument, ManifestFieldsInDocumentOrder) {
  XmlDocument doc;
  ASSERT_TRUE(doc.ParseText(kManifest)) << doc.ErrorText();
  // On a fresh document the first FindNextChild finds the root, UpdateInfo, before searching its
  // children.
  EXPECT_EQ(ReadField(doc, "NeedUpdate"), "1");
  EXPECT_EQ(ReadField(doc, "VersionCode"), "3.1.0.25");
  // CDATA content comes back verbatim: the "&amp;" inside it is not decoded.
  EXPECT_EQ(ReadField(doc, "ChangeLog"), "<ul><li>Faster &amp; safer</li></ul>");
  // Outside CDATA, "&amp;" is decoded to a plain '&'.
  EXPECT_EQ(ReadField(doc, "DownloadUrl"), "http://example.test/pkg.zip?a=1&b=2");
  // Stands only before the current child position.
  EXPECT_EQ(ReadField(doc, "UpdateType"), "<missing>");
  EXPECT_EQ(ReadField(doc, "Size"), "1048576");
  EXPECT_EQ(ReadField(doc, "Frequency"), "7");
  // Frequency is the last child, so a second search finds nothing after it.
  EXPECT_EQ(ReadField(doc, "Frequency"), "<missing>");
}

TEST(XmlDocument, OutOfOrderManifestFindsOnlyLaterElements) {
  XmlDocument doc;
  ASSERT_TRUE(doc.ParseText(
      "<r><Frequency>5</Frequency><NeedUpdate>1</NeedUpdate><VersionCode>5.0</VersionCode></r>"));
  EXPECT_EQ(ReadField(doc, "NeedUpdate"), "1");
  EXPECT_EQ(ReadField(doc, "VersionCode"), "5.0");
  // Frequency precedes NeedUpdate, the child found first, so the forward search misses it.
  EXPECT_EQ(ReadField(doc, "Frequency"), "<missing>");
}

TEST(XmlDocument, ThemeStyleNestedLoopsWithAttributes) {
  XmlDocument doc;
  ASSERT_TRUE(doc.ParseText(
      "<Config><CurrentId>2</CurrentId>"
      "<Themes><ProductTheme><Id>1</Id><Name>Blue</Name></ProductTheme>"
      "<ProductTheme><Id>2</Id><Name>Red &amp; Gold</Name></ProductTheme></Themes>"
      "<Info Type='FormColor' Note=\"a &lt;b&gt;\" Bare=x Flag/></Config>"));
  ASSERT_TRUE(doc.FindNextElement());
  EXPECT_EQ(doc.CurrentTagName(), "Config");
  ASSERT_TRUE(doc.FindNextChild("CurrentId"));
  // ChildText reads the current child without entering it.
  const std::string current = doc.ChildText();
  ASSERT_TRUE(doc.FindNextChild("Themes"));
  ASSERT_TRUE(doc.EnterElement());
  std::string chosen;
  // Each pass finds the ProductTheme after the one found last; the Enter/Leave pair must balance
  // so that the search stays at the Themes level.
  while (doc.FindNextChild("ProductTheme")) {
    ASSERT_TRUE(doc.EnterElement());
    ASSERT_TRUE(doc.FindNextChild("Id"));
    // Name is searched only after Id, matching its order in the theme; with CurrentId "2" only the
    // second theme gives a name.
    if (doc.ChildText() == current && doc.FindNextChild("Name")) chosen = doc.ChildText();
    ASSERT_TRUE(doc.LeaveElement());
  }
  EXPECT_EQ(chosen, "Red & Gold");
  // Back at Config with Themes as the current child, so the search for Info continues after
  // Themes.
  ASSERT_TRUE(doc.LeaveElement());
  EXPECT_EQ(doc.CurrentTagName(), "Config");
  EXPECT_FALSE(doc.LeaveElement());  // no parent above the root

  ASSERT_TRUE(doc.FindNextChild("Info"));
  EXPECT_EQ(doc.ChildAttributeValue("Type"), "FormColor");
  EXPECT_EQ(doc.ChildAttributeValue("Note"), "a <b>");
  // An unquoted value is accepted as it stands.
  EXPECT_EQ(doc.ChildAttributeValue("Bare"), "x");
  // A valueless attribute and a missing one, as on the next line, both read as "", so the two
  // cannot be told apart here.
  EXPECT_EQ(doc.ChildAttributeValue("Flag"), "");
  EXPECT_EQ(doc.ChildAttributeValue("type"), "");  // names are case-sensitive
  EXPECT_EQ(doc.ChildText(), "");                  // empty-element tag
}

TEST(XmlDocument, NavigationWithoutPositionsFails) {
  XmlDocument doc;
  EXPECT_FALSE(doc.FindNextElement());  // nothing parsed yet
  EXPECT_FALSE(doc.FindNextChild());
  EXPECT_FALSE(doc.EnterElement());
  EXPECT_FALSE(doc.LeaveElement());
  EXPECT_EQ(doc.CurrentTagName(), "");
  EXPECT_EQ(doc.ElementText(), "");
  ASSERT_TRUE(doc.ParseText("<a><b/></a>"));
  // FindNextElement moves only among top-level elements, and b is not one.
  EXPECT_FALSE(doc.FindNextElement("b"));  // only top level is searched
  // With no main position, FindNextChild first takes the root, then searches its children; that is
  // why the current tag is "a".
  EXPECT_TRUE(doc.FindNextChild("b"));     // finds the root first, then its child
  EXPECT_EQ(doc.CurrentTagName(), "a");
  // Parsing again resets the positions.
  ASSERT_TRUE(doc.ParseText("<x><y/></x>"));
  EXPECT_EQ(doc.CurrentTagName(), "");
  EXPECT_FALSE(doc.EnterElement());
}

struct TextCase {
  std::string element;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << Readable(c.element); }

class XmlElementTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(XmlElementTextTable, Decoded) {
  XmlDocument doc;
  ASSERT_TRUE(doc.ParseText(GetParam().element)) << doc.ErrorText();
  ASSERT_TRUE(doc.FindNextElement());
  EXPECT_EQ(doc.ElementText(), GetParam().text);
}

// A decoded reference is not scanned again, so "&amp;amp;" yields "&amp;". Numeric references
// become the system code page's bytes, which these expectations give as UTF-8. An element that has
// a child element, like "x<b/>y", yields "".
INSTANTIATE_TEST_SUITE_P(
    Content, XmlElementTextTable,
    ::testing::Values(
        TextCase{"<t>one &amp; two&#65;</t>", "one & twoA"},
        TextCase{"<t>&lt;&gt;&apos;&quot;&amp;amp;</t>", "<>'\"&amp;"},
        TextCase{"<t>&#x41;&#x20AC;&#20013;</t>", "A\xE2\x82\xAC\xE4\xB8\xAD"},
        // Left as they are: too far to the ';', no character, unknown names, bare '&'.
        TextCase{"<t>&#1234567;&#0;&#xD800;&#x;&#12a;&nbsp;&amp & &&lt;</t>",
                 "&#1234567;&#0;&#xD800;&#x;&#12a;&nbsp;&amp & &<"},
        TextCase{"<t><![CDATA[<p>a &amp; b</p>]]></t>", "<p>a &amp; b</p>"},
        TextCase{"<t>a&amp;<!-- skip <b/> -->b<?pi x?><![CDATA[&c]]>&#100;</t>", "a&b&cd"},
        TextCase{"<t>x<b/>y</t>", ""},
        TextCase{"<t></t>", ""},
        TextCase{"<t/>", ""}));

TEST(XmlDocument, StrayMarkupInsideTextIsHandledSafely) {
  XmlDocument doc;
  // The bare '<' fails as a tag name and the stray "</x>" has no start tag, yet the text keeps the
  // '<' and leaves out "</x>".
  EXPECT_FALSE(doc.ParseText("<t>a < b</x>c</t>"));
  ASSERT_TRUE(doc.FindNextElement());
  EXPECT_EQ(doc.ElementText(), "a < bc");
}

TEST(XmlDocument, IndexSpansSeveralPages) {
  // Two full pages plus 100 items put the elements across two page boundaries.
  constexpr uint32_t kItems = 2 * XmlElementIndex::kPageSize + 100;
  std::string text = "<list>";
  for (uint32_t i = 0; i < kItems; ++i) {
    text += "<item n=\"" + std::to_string(i) + "\">v" + std::to_string(i) + "</item>";
  }
  text += "</list>";
  XmlDocument doc;
  ASSERT_TRUE(doc.ParseText(text)) << doc.ErrorText();
  // Plus the document node and <list>.
  ASSERT_EQ(doc.ElementCount(), kItems + 2);

  // Walk every sibling, checking the links and the text at the page boundaries.
  ASSERT_TRUE(doc.FindNextElement("list"));
  uint32_t seen = 0;
  while (doc.FindNextChild("item")) {
    // Item `seen` is element seen + 2, so these cases check elements kPageSize - 1 through
    // kPageSize + 3 around each page boundary, along with the last item.
    if (seen % XmlElementIndex::kPageSize >= XmlElementIndex::kPageSize - 3 ||
        seen % XmlElementIndex::kPageSize <= 1 || seen == kItems - 1) {
      EXPECT_EQ(doc.ChildAttributeValue("n"), std::to_string(seen));
      EXPECT_EQ(doc.ChildText(), "v" + std::to_string(seen));
    }
    ++seen;
  }
  EXPECT_EQ(seen, kItems);
  const XmlElementRecord& list = doc.Element(1);
  // The ring closes on the last item, element kItems + 1.
  EXPECT_EQ(doc.Element(list.firstChild).prevSibling, kItems + 1);
  // Element kPageSize is the first record of the second page and still links to <list>.
  EXPECT_EQ(doc.Element(XmlElementIndex::kPageSize).parent, 1u);
}

TEST(XmlDocument, DeepNestingNeitherRecursesNorCorruptsFlags) {
  constexpr size_t kDepth = 100000;  // beyond the 16-bit depth field
  std::string text;
  for (size_t i = 0; i < kDepth; ++i) text += "<d>";
  text += "x";
  for (size_t i = 0; i < kDepth; ++i) text += "</d>";
  XmlDocument doc;
  ASSERT_TRUE(doc.ParseText(text)) << doc.ErrorText();
  const XmlElementRecord& innermost = doc.Element(kDepth);
  // Depth stops at kXmlDepthMask instead of carrying into the flag bits above it; only the
  // first-child flag is set alongside it.
  EXPECT_EQ(innermost.flags, kXmlDepthMask | kXmlFirstChild);  // saturated, no stray bits
  // The root sits at depth 1.
  EXPECT_EQ(doc.Element(1).flags, 1u | kXmlFirstChild);

  // The same nesting cut off: every element is closed, all in one sweep.
  text.resize(kDepth * 3 + 1);
  EXPECT_FALSE(doc.ParseText(text));
  // The innermost <d> opens at (kDepth - 1) * 3 and is the one named.
  EXPECT_EQ(doc.ErrorText(), "Element 'd' at offset " + std::to_string((kDepth - 1) * 3) +
                                 " not ended");
  EXPECT_TRUE(doc.Element(kDepth).flags & kXmlNotEnded);
  // Closing each not-ended element moves its children up, so the innermost ends at the top level
  // with parent 0.
  EXPECT_EQ(doc.Element(kDepth).parent, 0u);
}

TEST(XmlDocument, LongTagsKeepTheirContentBounds) {
  // Longer than the packed 10-bit end-tag and 22-bit start-tag fields would hold.
  const std::string name(2000, 'n');
  // A 5 MiB attribute makes the start tag longer than 22 bits can count.
  const std::string attr(5u << 20, 'v');
  const std::string text = "<r><" + name + " a='" + attr + "'>inner</" + name + "></r>";
  XmlDocument doc;
  ASSERT_TRUE(doc.ParseText(text)) << doc.ErrorText().substr(0, 200);
  ASSERT_TRUE(doc.FindNextChild(name));
  EXPECT_EQ(doc.ChildText(), "inner");
  EXPECT_EQ(doc.ChildAttributeValue("a").size(), attr.size());
}

// Each test gets its own directory, named after the test and removed in TearDown, so files do not
// leak between tests.
class XmlLoadFile : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void SetUp() override {
    dir_ = ::testing::TempDir() + "xml_load_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(XmlLoadFile, NotesTheSizeAndJoinsTheFirstError) {
  XmlDocument doc;
  const std::string good = "<a>\xE4\xB8\xAD</a>";
  ASSERT_TRUE(doc.LoadFile(Write("good.xml", good)));
  EXPECT_EQ(doc.ErrorText(), std::to_string(good.size()) + " bytes");
  ASSERT_TRUE(doc.FindNextElement());
  EXPECT_EQ(doc.ElementText(), "\xE4\xB8\xAD");

  EXPECT_FALSE(doc.LoadFile(Write("bad.xml", "<a></b></a>")));
  // ErrorText is the file size in bytes, then ", ", then the first parse message; "<a></b></a>" is
  // 11 bytes.
  EXPECT_EQ(doc.ErrorText(), "11 bytes, No start tag for end tag 'b' at offset 3");

  EXPECT_FALSE(doc.LoadFile(Write("empty.xml", "")));
  EXPECT_EQ(doc.ErrorText(), "0 bytes, Empty document");
}

// The system's own words for why `path` cannot be read ("No such file or
// directory" here, "File not found." on Windows).
std::string SystemReason(const std::string& path) {
  std::string ignored;
  int code = 0;
  // The same platform read that LoadFile's report is compared against supplies the error code for
  // this path.
  EXPECT_FALSE(platform::ReadWholeFile(path, &ignored, &code));
  const std::string text = platform::SystemErrorText(code);
  EXPECT_FALSE(text.empty());
  // Only the first line is kept, since system messages can end in a line break.
  return text.substr(0, text.find_first_of("\r\n"));
}

TEST_F(XmlLoadFile, UnreadableFileGivesTheSystemReason) {
  XmlDocument doc;
  ASSERT_TRUE(doc.ParseText("<old/>"));
  EXPECT_FALSE(doc.LoadFile(dir_ + "/missing.xml"));
  EXPECT_EQ(doc.ErrorText(), SystemReason(dir_ + "/missing.xml"));
  // A failed load discards the previous document, so navigation finds nothing.
  EXPECT_FALSE(doc.FindNextElement());  // the old document is gone
  EXPECT_FALSE(doc.LoadFile(dir_));      // a folder cannot be read as a file
  EXPECT_EQ(doc.ErrorText(), SystemReason(dir_));
}

TEST_F(XmlLoadFile, EncodingDeclarationDecidesTheConversion) {
  // Bytes that are not UTF-8: converted (to replacement characters) unless the
  // file declares an encoding of its own.
  const std::string latin = "\xE9t\xE9";
  struct Case {
    std::string file;
    std::string expected;
  } cases[] = {
      {"<a>" + latin + "</a>", "\xEF\xBF\xBDt\xEF\xBF\xBD"},
      {"<?xml version='1.0' encoding='UTF-8'?><a>" + latin + "</a>", "\xEF\xBF\xBDt\xEF\xBF\xBD"},
      {"<?xml version='1.0' encoding = \"utf-8\"?><a>" + latin + "</a>",
       "\xEF\xBF\xBDt\xEF\xBF\xBD"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a>" + latin + "</a>", latin},
      {"<?xml version='1.0' encoding='GBK'?><a>" + latin + "</a>", latin},
      {"\xEF\xBB\xBF<a>ok</a>", "ok"},
  };
  for (const Case& c : cases) {
    XmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(Write("f.xml", c.file))) << c.file << ": " << doc.ErrorText();
    ASSERT_TRUE(doc.FindNextElement());
    EXPECT_EQ(doc.ElementText(), c.expected) << c.file;
  }
  // The byte-order mark does not reach the text: offsets count from the first '<'.
  XmlDocument doc;
  EXPECT_FALSE(doc.LoadFile(Write("bom.xml", "\xEF\xBB\xBF<a></b></a>")));
  // The file is 14 bytes, counting the 3-byte mark, yet the stray "</b>" is reported at offset 3
  // because the text begins after the mark.
  EXPECT_EQ(doc.ErrorText(), "14 bytes, No start tag for end tag 'b' at offset 3");
}

}  // namespace
}  // namespace update

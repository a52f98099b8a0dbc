/*
 * Pins down how Parse turns markup into text and positions, how Decode picks a charset, and how
 * the URL helpers behave. Positions are checked by slicing page.text with each recorded range, so
 * the tests also confirm that links, emphasis and items point at the intended characters. Several
 * inputs are broken on purpose to show that earlier text survives a bad ending.
 */
#include "platform/html_page.h"

#include <gtest/gtest.h>

namespace platform::html_page {
namespace {

TEST(HtmlPage, TextIsWhatAReaderSeesWithLinksAndAnchorsInPlace) {
  const Page page = Parse(
      L"<html><head><title>not shown</title><style>p{color:red}</style>"
      L"<script>document.write('no')</script></head>\n"
      L"<body><h1 id=top>新版本  说明</h1><!-- a <p>comment</p> -->"
      L"<p>Fixed:\n   crash &amp; hang&nbsp;&#x4E2D;&#25991;</p>"
      L"<ul><li>one<li>two</ul><p>See <a href=\"notes.html#v2\">the   notes</a>.<br>"
      L"<a name=end href='http://x.example/?a=1&amp;b=2'>site</a></p>"
      L"<pre>a\n  b</pre>a < b</body></html>");
  // The double space in the heading collapses to one, &nbsp; and the numeric entities become
  // characters, each <li> starts a line, <pre> keeps its newline and indent, and the lone "<"
  // stays as text.
  EXPECT_EQ(page.text, L"新版本 说明\nFixed: crash & hang 中文\none\ntwo\nSee the notes.\nsite\na\n  b\na < b\n");
  ASSERT_EQ(page.links.size(), 2u);
  EXPECT_EQ(page.text.substr(page.links[0].begin, page.links[0].end - page.links[0].begin), L"the notes");
  EXPECT_EQ(page.links[0].href, "notes.html#v2");
  EXPECT_EQ(page.text.substr(page.links[1].begin, page.links[1].end - page.links[1].begin), L"site");
  EXPECT_EQ(page.links[1].href, "http://x.example/?a=1&b=2");
  EXPECT_EQ(page.anchors.at("top"), 0u);
  // An anchor named on the link's own tag sits at the link's first character.
  EXPECT_EQ(page.anchors.at("end"), page.links[1].begin);
}

TEST(HtmlPage, BoldItalicHeadingsListItemsAndTheBodysFontAreMarked) {
  // The p rule's 9px must not count, because only the rule for body is read.
  const Page page = Parse(
      L"<style>p {font-size: 9px} body { font-family: \"Microsoft YaHei\", Arial; font-size: 13px; }</style>"
      L"<h1>3.1</h1><p>a <b>bold <i>both</i></b> plain</p><ul><li>one<ul><li>inner</ul></ul>");
  EXPECT_EQ(page.text, L"3.1\na bold both plain\none\ninner\n");
  auto marked = [&](const Emphasis& e) { return page.text.substr(e.begin, e.end - e.begin); };
  ASSERT_EQ(page.emphasis.size(), 3u);
  // The heading's run ends after its newline, because </h1> breaks the line before the look
  // changes.
  EXPECT_EQ(marked(page.emphasis[0]), L"3.1\n");
  EXPECT_EQ(page.emphasis[0].heading, 1);
  EXPECT_TRUE(page.emphasis[0].bold);
  EXPECT_EQ(marked(page.emphasis[1]), L"bold");
  // The bold run closes when <i> opens, so "bold" is only bold and "both" has both looks.
  EXPECT_FALSE(page.emphasis[1].italic);
  EXPECT_EQ(marked(page.emphasis[2]), L"both");
  EXPECT_TRUE(page.emphasis[2].bold && page.emphasis[2].italic);
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].begin, page.text.find(L"one"));
  EXPECT_EQ(page.items[0].depth, 1);
  EXPECT_EQ(page.items[1].begin, page.text.find(L"inner"));
  EXPECT_EQ(page.items[1].depth, 2);
  EXPECT_EQ(page.fontFamily, L"Microsoft YaHei");
  EXPECT_EQ(page.fontPixels, 13);
  EXPECT_EQ(Parse(L"<p>plain</p>").fontPixels, 0);
}

TEST(HtmlPage, BrokenMarkupEndsTheTextWithoutLosingWhatCameBefore) {
  // The unclosed attribute consumes the rest of the input, yet the earlier paragraph remains.
  EXPECT_EQ(Parse(L"<p>kept</p><a href=\"x").text, L"kept\n");
  EXPECT_EQ(Parse(L"<p>kept<script>never closed").text, L"kept\n");
  // An unknown name, a zero code and a lone '&' all stay as written.
  EXPECT_EQ(Parse(L"kept &bogus; &#0; &").text, L"kept &bogus; &#0; &\n");
  EXPECT_TRUE(Parse(L"<a href=x></a>").links.empty());  // nothing to click
}

TEST(HtmlPage, PagesAreReadInTheCharsetTheyName) {
  EXPECT_EQ(Decode("\xEF\xBB\xBF\xE4\xB8\xAD"), L"中");
  EXPECT_EQ(Decode("<meta charset=\"utf-8\">\xE4\xB8\xAD"), L"<meta charset=\"utf-8\">中");
  // GB2312 maps to CP936, and only the last decoded character is compared.
  EXPECT_EQ(Decode("<meta http-equiv=Content-Type content=\"text/html; charset=GB2312\">\xD6\xD0").back(), L'中');
}

TEST(HtmlPage, UrlsResolveAsABrowserResolvesThem) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  } cases[] = {
      {"file:///C:/suite/log/change.html", "notes.html", "file:///C:/suite/log/notes.html"},
      {"file:///C:/suite/log/change.html", "../img/a.png", "file:///C:/suite/img/a.png"},
      {"file:///C:/suite/log/change.html", "./x/../y.html#z", "file:///C:/suite/log/y.html#z"},
      {"file:///C:/suite/log/change.html#old", "#new", "file:///C:/suite/log/change.html#new"},
      {"file:///tmp/a.html", "/etc/b.html", "file:///etc/b.html"},
      {"file:///tmp/a.html", "../../../up.html", "file:///up.html"},
      {"http://host.example", "p.html", "http://host.example/p.html"},
      {"file:///tmp/a.html", "HTTP://other.example/x", "HTTP://other.example/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(c.base, c.reference), c.expected) << c.base << " + " << c.reference;

  // A single letter before ':' is a drive, not a scheme.
  EXPECT_EQ(Scheme("C:\\suite\\a.html"), "");
  EXPECT_EQ(Scheme("Mailto:x@y"), "mailto");
  EXPECT_EQ(FileUrl("C:\\suite\\a b.html"), "file:///C:/suite/a b.html");
  EXPECT_EQ(FileUrl("/tmp/a.html"), "file:///tmp/a.html");
  EXPECT_EQ(FileUrlPath("file:///C:/suite/a%20b.html#top"), "C:/suite/a b.html");
  // The "localhost" host is dropped, and the escaped bytes rebuild a UTF-8 name.
  EXPECT_EQ(FileUrlPath("file://localhost/tmp/%E4%B8%AD.html"), "/tmp/中.html");
  EXPECT_EQ(FileUrlPath("http://x/a.html"), "");
}

}  // namespace
}  // namespace platform::html_page

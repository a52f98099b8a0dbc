#pragma once
// A local page as plain text for a simple page view: its readable text, the
// places of its links and anchors, and the URL rules the view follows. No
// script runs and nothing is fetched; the view decides what to load.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::html_page {

struct Link {
  std::size_t begin = 0;  // the link's text, as positions in Page::text
  std::size_t end = 0;
  std::string href;  // UTF-8, as the page wrote it (entities decoded)
};

// A stretch of the text the page marks as bold, italic or a heading.
struct Emphasis {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool bold = false;
  bool italic = false;
  int heading = 0;  // 1 to 6 for <h1> to <h6>
};

// A line that starts a list item, in lists `depth` deep (1 for the outermost).
struct ListItem {
  std::size_t begin = 0;
  int depth = 1;
};

struct Page {
  std::wstring text;  // paragraphs end with '\n'; runs of blanks are one
  std::vector<Link> links;
  std::map<std::string, std::size_t> anchors;  // name or id -> position in text
  std::vector<Emphasis> emphasis;
  std::vector<ListItem> items;
  // The body's font as the page's style sheet names it: its first family,
  // its size in pixels (0 when not given).
  std::wstring fontFamily;
  int fontPixels = 0;
};

Page Parse(std::wstring_view html);

// The page's bytes as text: by a byte-order mark, else the charset its
// header names, else the system's code page.
std::wstring Decode(std::string_view bytes);

// The URL's scheme in lower case; "" when it has none, or only one letter
// (a drive, "C:\x").
std::string Scheme(std::string_view url);
// "file:///" and the absolute path with '/' separators.
std::string FileUrl(std::string_view absolutePath);
// The path a file URL names (percent escapes decoded, the fragment dropped);
// "" for any other URL.
std::string FileUrlPath(std::string_view url);
// `reference` as seen from `base`: itself when it has a scheme, else joined
// to the base's folder ("../" and "./" applied) or its root ("/x"), or the
// base with a new fragment ("#x").
std::string Resolve(std::string_view base, std::string_view reference);
std::string WithoutFragment(std::string_view url);
std::string Fragment(std::string_view url);  // after '#', "" when none

}  // namespace platform::html_page

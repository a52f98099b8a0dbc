/*
 * Turns a local HTML page into plain text, together with the positions of its links, anchors,
 * emphasis and list items, and provides the URL rules a page view follows. Parse scans the markup
 * once. Text between tags goes to Builder::Text, and each tag read by ReadTag becomes Builder
 * calls for line breaks, looks, lists, links and anchors. Style content is hidden from the text
 * but searched by BodyFont for the body's font. Builder appends to a single Page, so every
 * position it records is an index into page.text at that moment. Decode chooses a code page before
 * Parse sees the text.
 */
#include "platform/html_page.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <optional>

#include "common/text/ascii.h"
#include "common/text/utf8.h"
#include "platform/code_page.h"
#include "platform/system_locale.h"

namespace platform::html_page {
namespace {

// These five characters are the blanks that text collapses and that separate a tag's parts.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f'; }

// towlower converts each character separately and follows the current C locale.
std::wstring Lower(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// Produces UTF-8 for hrefs and anchor names. For example, the pair D83D DE00 joins to 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600.
std::string Narrow(std::wstring_view wide) {
  std::string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char32_t>(wide[i]);
    // A UTF-16 pair (where wchar_t is 16 bits) is one character.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
    str::AppendUtf8(out, c);
  }
  return out;
}

// "&amp;", "&#20013;", "&#x4E2D;" and the common names; nullopt when the
// text at `at` is no entity (the '&' then stands for itself).
std::optional<wchar_t> Entity(std::wstring_view s, std::size_t at, std::size_t* length) {
  // A ';' must appear within 10 characters of the '&'. Otherwise, as with a lone "&" at the end,
  // the text is no entity. *length is set before the name is checked, and callers use it only when
  // a character is returned.
  const std::size_t semi = s.find(L';', at);
  if (semi == std::wstring_view::npos || semi - at > 10) return std::nullopt;
  const std::wstring_view name = s.substr(at + 1, semi - at - 1);
  *length = semi - at + 1;
  if (name.size() > 1 && name[0] == L'#') {
    const bool hex = name[1] == L'x' || name[1] == L'X';
    const std::wstring digits(name.substr(hex ? 2 : 1));
    if (digits.empty()) return std::nullopt;
    wchar_t* stop = nullptr;
    const unsigned long value = std::wcstoul(digits.c_str(), &stop, hex ? 16 : 10);
    // The digits must be consumed entirely. Zero and values above 0xFFFF are refused so the result
    // fits in one wchar_t, which means "&#0;" stays as written.
    if (*stop != L'\0' || value == 0 || value > 0xFFFF) return std::nullopt;
    return static_cast<wchar_t>(value);
  }
  static const std::map<std::wstring_view, wchar_t> kNames = {
      {L"amp", L'&'},       {L"lt", L'<'},        {L"gt", L'>'},        {L"quot", L'"'},
      {L"apos", L'\''},     {L"nbsp", L' '},      {L"copy", L'\u00A9'}, {L"reg", L'\u00AE'},
      {L"middot", L'\u00B7'}, {L"mdash", L'\u2014'}, {L"ndash", L'\u2013'}, {L"hellip", L'\u2026'},
      {L"laquo", L'\u00AB'}, {L"raquo", L'\u00BB'}, {L"bull", L'\u2022'}};
  auto it = kNames.find(name);
  if (it == kNames.end()) return std::nullopt;
  return it->second;
}

// When Entity answers nullopt, only the '&' is copied and scanning resumes at the next character,
// so "&bogus;" survives unchanged.
std::wstring DecodeEntities(std::wstring_view s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::size_t length = 0;
    if (s[i] == L'&') {
      if (std::optional<wchar_t> c = Entity(s, i, &length)) {
        out += *c;
        i += length - 1;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

struct Tag {
  std::wstring name;  // lower case
  bool closing = false;
  std::map<std::wstring, std::wstring> attributes;  // lower-case names, decoded values
};

// Reads the tag that starts at s[at] == '<'; answers the position after it.
std::size_t ReadTag(std::wstring_view s, std::size_t at, Tag* tag) {
  std::size_t i = at + 1;
  if (i < s.size() && s[i] == L'/') {
    tag->closing = true;
    ++i;
  }
  std::size_t start = i;
  while (i < s.size() && !IsBlank(s[i]) && s[i] != L'>' && s[i] != L'/') ++i;
  // An empty name results from "<" followed by a blank or '>', and Parse then treats the '<' as
  // text.
  tag->name = Lower(s.substr(start, i - start));
  while (i < s.size() && s[i] != L'>') {
    if (IsBlank(s[i]) || s[i] == L'/') {
      ++i;
      continue;
    }
    start = i;
    while (i < s.size() && !IsBlank(s[i]) && s[i] != L'=' && s[i] != L'>') ++i;
    std::wstring name = Lower(s.substr(start, i - start));
    std::wstring value;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i < s.size() && s[i] == L'=') {
      ++i;
      while (i < s.size() && IsBlank(s[i])) ++i;
      if (i < s.size() && (s[i] == L'"' || s[i] == L'\'')) {
        const wchar_t quote = s[i++];
        start = i;
        while (i < s.size() && s[i] != quote) ++i;
        value = s.substr(start, i - start);
        if (i < s.size()) ++i;
      } else {
        start = i;
        while (i < s.size() && !IsBlank(s[i]) && s[i] != L'>') ++i;
        value = s.substr(start, i - start);
      }
    }
    // emplace keeps the first of any duplicated attribute names.
    if (!name.empty()) tag->attributes.emplace(std::move(name), DecodeEntities(value));
  }
  return i < s.size() ? i + 1 : s.size();
}

// Tags that begin a new line, whether opening or closing.
bool IsBlock(const std::wstring& name) {
  static const wchar_t* const kBlocks[] = {L"p",  L"div", L"br", L"li", L"tr", L"h1", L"h2", L"h3", L"h4",
                                           L"h5", L"h6",  L"table", L"ul", L"ol", L"hr", L"blockquote",
                                           L"pre", L"dt", L"dd", L"body", L"section", L"center"};
  return std::any_of(std::begin(kBlocks), std::end(kBlocks), [&](const wchar_t* b) { return name == b; });
}

// Collapses blanks into a single space, written only before the next visible character and never
// at the start of a line. runStart_ marks where the current run of one look began, and EndRun
// records that run whenever the look changes.
class Builder {
 public:
  void Text(std::wstring_view raw, bool preformatted) {
    for (wchar_t c : DecodeEntities(raw)) {
      if (preformatted && c == L'\n') {
        LineBreak(true);
      } else if (!preformatted && IsBlank(c)) {
        pendingSpace_ = true;
      } else {
        // In "a <b>bold", Mark has already set runStart_ at the space's position before the space
        // is written. Advancing it by one makes the bold run begin at "bold", as the tests expect.
        if (pendingSpace_ && !page_.text.empty() && page_.text.back() != L'\n') {
          // A blank before a bold or italic word is not part of it.
          if (runStart_ == page_.text.size()) ++runStart_;
          page_.text += L' ';
        }
        pendingSpace_ = false;
        page_.text += c;
      }
    }
  }
  // Ends the line; `always` also for an empty one (<br>).
  void LineBreak(bool always) {
    pendingSpace_ = false;
    // Block tags add '\n' only when the text does not already end a line, so "</p><p>" gives a
    // single break. <br> always adds one, even on an empty line.
    if (always || (!page_.text.empty() && page_.text.back() != L'\n')) page_.text += L'\n';
  }
  // A pending blank is written before the link begins, so in "See <a>the notes" the link text
  // starts at "the".
  void OpenLink(std::wstring href) {
    link_ = Link{page_.text.size(), page_.text.size(), Narrow(href)};
    if (pendingSpace_ && !page_.text.empty() && page_.text.back() != L'\n') {
      page_.text += L' ';
      link_->begin = link_->end = page_.text.size();
    }
    pendingSpace_ = false;
  }
  // A closing tag with no open link is ignored, and a link with no text is dropped.
  void CloseLink() {
    if (!link_) return;
    link_->end = page_.text.size();
    if (link_->end > link_->begin) page_.links.push_back(*link_);
    link_.reset();
  }
  // emplace keeps the first position of a repeated anchor name.
  void Anchor(const std::wstring& name) { page_.anchors.emplace(Narrow(name), page_.text.size()); }

  // Bold, italic and heading tags change the look of what follows.
  void Mark(const std::wstring& tag, bool closing) {
    const bool heading = tag.size() == 2 && tag[0] == L'h' && tag[1] >= L'1' && tag[1] <= L'6';
    const bool bold = tag == L"b" || tag == L"strong", italic = tag == L"i" || tag == L"em";
    if (!heading && !bold && !italic) return;
    EndRun();  // what came before keeps its look
    const int step = closing ? -1 : 1;
    // The counters are clamped at zero, so an unmatched closing tag cannot turn later opening tags
    // into no-ops.
    if (bold) bold_ = std::max(0, bold_ + step);
    if (italic) italic_ = std::max(0, italic_ + step);
    // Headings do not nest: any closing heading tag ends the heading look.
    if (heading) heading_ = closing ? 0 : tag[1] - L'0';
  }
  void OpenList(bool closing) { lists_ = std::max(0, lists_ + (closing ? -1 : 1)); }
  // Depth is at least 1, so an <li> outside any list counts as outermost.
  void Item() { page_.items.push_back({page_.text.size(), std::max(1, lists_)}); }

  // The last run and any open link are closed before trimming. Emphasis ends are then clipped to
  // the shortened text, and a single final '\n' is added.
  Page Finish() {
    EndRun();
    CloseLink();
    while (!page_.text.empty() && IsBlank(page_.text.back())) page_.text.pop_back();
    for (Emphasis& e : page_.emphasis) e.end = std::min(e.end, page_.text.size());
    if (!page_.text.empty()) page_.text += L'\n';
    return std::move(page_);
  }

 private:
  // A run is recorded only when some look is active and the run is non-empty. Headings count as
  // bold.
  void EndRun() {
    if ((bold_ || italic_ || heading_) && page_.text.size() > runStart_)
      page_.emphasis.push_back({runStart_, page_.text.size(), bold_ > 0 || heading_ > 0, italic_ > 0, heading_});
    runStart_ = page_.text.size();
  }
  Page page_;
  std::optional<Link> link_;
  bool pendingSpace_ = false;
  int bold_ = 0, italic_ = 0, heading_ = 0, lists_ = 0;
  std::size_t runStart_ = 0;
};

// The first family and the pixel size of the style sheet's body rule.
void BodyFont(std::wstring_view css, Page* page) {
  const std::wstring lower = Lower(css);
  std::size_t at = 0;
  while ((at = lower.find(L"body", at)) != std::wstring::npos) {
    // "body" must be a whole word followed by '{' after blanks only. In "p {font-size: 9px} body
    // {...}" the p rule is never considered. at advances before the checks, so a rejected match
    // does not loop.
    const bool word = (at == 0 || !std::iswalnum(lower[at - 1])) && at + 4 < lower.size() && !std::iswalnum(lower[at + 4]);
    const std::size_t open = lower.find(L'{', at), close = lower.find(L'}', at);
    at += 4;
    if (!word || open == std::wstring::npos || close == std::wstring::npos || close < open ||
        lower.find_first_not_of(L" \t\r\n", at) != open)
      continue;
    const std::wstring_view rule = std::wstring_view(css).substr(open + 1, close - open - 1);
    const std::wstring_view lowerRule = std::wstring_view(lower).substr(open + 1, close - open - 1);
    // The value is sliced from the original-case css so the family keeps its case. Only the first
    // family is taken, with quotes and blanks trimmed: "\"A B\", Arial" gives A B.
    if (std::size_t f = lowerRule.find(L"font-family:"); f != std::wstring_view::npos) {
      std::wstring_view v = rule.substr(f + 12);
      v = v.substr(0, v.find_first_of(L",;"));
      while (!v.empty() && (IsBlank(v.front()) || v.front() == L'"' || v.front() == L'\'')) v.remove_prefix(1);
      while (!v.empty() && (IsBlank(v.back()) || v.back() == L'"' || v.back() == L'\'')) v.remove_suffix(1);
      page->fontFamily = v;
    }
    if (std::size_t f = lowerRule.find(L"font-size:"); f != std::wstring_view::npos) {
      // When there is no ';', the length overflows, substr takes the rest of the rule, and the
      // rule's '}' is already excluded.
      const std::wstring size(lowerRule.substr(f + 10, lowerRule.find(L';', f) - f - 10));
      wchar_t* stop = nullptr;
      const long pixels = std::wcstol(size.c_str(), &stop, 10);
      while (*stop == L' ') ++stop;
      // Only pixel sizes from 1 to 199 are taken: "13px" gives 13, while "1em" leaves fontPixels
      // at 0.
      if (pixels > 0 && pixels < 200 && std::wstring_view(stop).substr(0, 2) == L"px") page->fontPixels = static_cast<int>(pixels);
    }
    // Only the first rule that passes the checks is read.
    return;
  }
}

}  // namespace

Page Parse(std::wstring_view html) {
  Builder out;
  Page look;  // what the style sheets say
  // Counts nested <pre> tags, and Text keeps blanks and newlines while the count is above zero.
  int preformatted = 0;
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find(L'<', i);
    out.Text(html.substr(i, lt == std::wstring_view::npos ? std::wstring_view::npos : lt - i), preformatted > 0);
    if (lt == std::wstring_view::npos) break;
    // A comment is skipped through "-->", or to the end when it is unclosed, so tags inside it are
    // never read.
    if (html.substr(lt, 4) == L"<!--") {
      const std::size_t end = html.find(L"-->", lt + 4);
      i = end == std::wstring_view::npos ? html.size() : end + 3;
      continue;
    }
    if (lt + 1 < html.size() && (html[lt + 1] == L'!' || html[lt + 1] == L'?')) {
      const std::size_t end = html.find(L'>', lt);
      i = end == std::wstring_view::npos ? html.size() : end + 1;
      continue;
    }
    Tag tag;
    i = ReadTag(html, lt, &tag);
    // For "a < b", the blank after '<' gives an empty name. The '<' becomes text and scanning
    // resumes right after it.
    if (tag.name.empty()) {
      out.Text(L"<", preformatted > 0);  // a lone '<' is text
      i = lt + 1;
      continue;
    }
    // The content is skipped up to the closing tag, searched case-insensitively. When there is no
    // closing tag, everything after is dropped, as in "kept<script>never closed".
    if (!tag.closing && (tag.name == L"script" || tag.name == L"style" || tag.name == L"title")) {
      // Their content is never shown.
      const std::wstring close = L"</" + tag.name;
      const std::size_t end = Lower(html.substr(i)).find(close);
      if (tag.name == L"style") BodyFont(html.substr(i, end), &look);
      // end is an offset within the lowered copy, which starts at i, so i + end is its position in
      // html.
      i = end == std::wstring::npos ? html.size() : html.find(L'>', i + end);
      i = i == std::wstring_view::npos ? html.size() : i + 1;
      continue;
    }
    // A stray </pre> does not drive the count below zero.
    if (tag.name == L"pre") preformatted += tag.closing ? (preformatted > 0 ? -1 : 0) : 1;
    // The line break comes before Mark, so the newline of </h1> lands inside the heading's run,
    // which therefore reads "3.1\n".
    if (IsBlock(tag.name)) out.LineBreak(tag.name == L"br");
    out.Mark(tag.name, tag.closing);
    if (tag.name == L"ul" || tag.name == L"ol") out.OpenList(tag.closing);
    if (tag.name == L"li" && !tag.closing) out.Item();
    if (tag.name == L"a") {
      if (tag.closing) {
        out.CloseLink();
      } else if (auto href = tag.attributes.find(L"href"); href != tag.attributes.end()) {
        out.OpenLink(href->second);
      }
    }
    if (!tag.closing) {
      // Both id and name become anchors at the current text position.
      for (const wchar_t* key : {L"id", L"name"}) {
        if (auto a = tag.attributes.find(key); a != tag.attributes.end() && !a->second.empty())
          out.Anchor(a->second);
      }
    }
  }
  Page page = out.Finish();
  // Builder never sees style content, so the font comes from the separate look page.
  page.fontFamily = std::move(look.fontFamily);
  page.fontPixels = look.fontPixels;
  return page;
}

// A byte-order mark selects UTF-8 and is removed. Otherwise "charset=" is searched in the first
// 2048 bytes, lowered, and its name runs over letters, digits, '-' and '_'. "charset=GB2312\""
// gives "gb2312", which maps to CP936. An unknown name keeps the system code page.
std::wstring Decode(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return DecodeCodePage("UTF-8", bytes.substr(3));
  std::string head(bytes.substr(0, 2048));
  for (char& c : head) c = static_cast<char>(str::AsciiLower(c));
  std::string codePage = SystemCodePageName();
  if (std::size_t at = head.find("charset="); at != std::string::npos) {
    at += 8;
    while (at < head.size() && (head[at] == '"' || head[at] == '\'')) ++at;
    std::size_t end = at;
    while (end < head.size() && (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '-' ||
                                 head[end] == '_'))
      ++end;
    static const std::map<std::string, std::string> kNames = {
        {"utf-8", "UTF-8"},   {"utf8", "UTF-8"},      {"gb2312", "CP936"},  {"gbk", "CP936"},
        {"gb18030", "GB18030"}, {"big5", "CP950"},    {"shift_jis", "CP932"}, {"iso-8859-1", "CP1252"},
        {"windows-1252", "CP1252"}, {"us-ascii", "CP1252"}};
    if (auto it = kNames.find(head.substr(at, end - at)); it != kNames.end()) codePage = it->second;
  }
  return DecodeCodePage(codePage, bytes);
}

std::string Scheme(std::string_view url) {
  std::size_t i = 0;
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' ||
                            url[i] == '.'))
    ++i;
  // At least two characters must come before ':', starting with a letter, so "C:\x" gives "".
  if (i < 2 || i >= url.size() || url[i] != ':' || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  std::string scheme(url.substr(0, i));
  for (char& c : scheme) c = static_cast<char>(str::AsciiLower(c));
  return scheme;
}

std::string FileUrl(std::string_view absolutePath) {
  std::string path(absolutePath);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  return "file://" + path;
}

// The result is the URL without its fragment, without "file:", and without the host after "//".
// Each %XX becomes one byte, so "%E4%B8%AD" rebuilds the UTF-8 bytes.
std::string FileUrlPath(std::string_view url) {
  if (Scheme(url) != "file") return "";
  std::string_view rest = WithoutFragment(url) == url ? url : url.substr(0, url.find('#'));
  rest.remove_prefix(5);  // "file:"
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    rest.remove_prefix(std::min(rest.find('/'), rest.size()));  // the host, "" or "localhost"
  }
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      path += static_cast<char>(std::stoi(std::string(rest.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  // "/C:/x" is the drive's path.
  if (path.size() >= 3 && path[0] == '/' && std::isalpha(static_cast<unsigned char>(path[1])) && path[2] == ':')
    path.erase(0, 1);
  return path;
}

std::string WithoutFragment(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

std::string Fragment(std::string_view url) {
  const std::size_t hash = url.find('#');
  return hash == std::string_view::npos ? "" : std::string(url.substr(hash + 1));
}

std::string Resolve(std::string_view base, std::string_view reference) {
  if (!Scheme(reference).empty()) return std::string(reference);
  if (reference.empty()) return WithoutFragment(base);
  if (reference[0] == '#') return WithoutFragment(base) + std::string(reference);
  const std::string page = WithoutFragment(base);
  // Where the path starts: after "scheme://authority".
  std::size_t pathStart = page.find("://");
  pathStart = pathStart == std::string::npos ? 0 : page.find('/', pathStart + 3);
  if (pathStart == std::string::npos) pathStart = page.size();
  const std::string prefix = page.substr(0, pathStart);
  std::string folder = "/";
  // The folder is the base path through its last '/', for example "/C:/suite/log/" for
  // ".../log/change.html".
  if (const std::size_t lastSlash = page.rfind('/'); pathStart < page.size() && lastSlash >= pathStart)
    folder = page.substr(pathStart, lastSlash + 1 - pathStart);
  std::string path = reference[0] == '/' ? std::string(reference) : folder + std::string(reference);
  // Applies "." and ".." segments; the fragment stays as written.
  std::string fragment;
  if (std::size_t hash = path.find('#'); hash != std::string::npos) {
    fragment = path.substr(hash);
    path.erase(hash);
  }
  std::vector<std::string> segments;
  // Starting at 1 skips the leading '/'. A ".." at the root pops nothing, so "../../../up.html"
  // from "/tmp/" gives "/up.html". A final "." or ".." adds an empty segment so the result ends
  // with '/'.
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    std::string segment = path.substr(at, next - at);
    const bool last = next == path.size();
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(std::move(segment));
    }
    at = next + 1;
  }
  std::string joined;
  for (const std::string& s : segments) joined += "/" + s;
  return prefix + (joined.empty() ? "/" : joined) + fragment;
}

}  // namespace platform::html_page

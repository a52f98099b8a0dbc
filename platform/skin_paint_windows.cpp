/*
 * Implements GDI drawing helpers for the skinned dialog: tinting colours, filling rounded
 * rectangles without an outline, and wrapping and drawing text. Wrapping measures text in the DC's
 * current font and breaks at blanks or beside wide East Asian characters. It keeps closing
 * punctuation off a line's start and opening punctuation off a line's end. DrawTextIn takes its
 * lines from WrapLines, or just the first line, and draws them clipped to the box. GlyphFonts
 * tests with GetGlyphIndicesW whether a font has every character of a text. If not, it tries the
 * Chinese faces in order and caches each fallback it creates, keyed by font and face.
 */
#include "platform/skin_paint_windows.h"

#include <algorithm>
#include <iterator>

namespace platform::windows {
namespace {

// The Chinese user-interface faces, newest first: Windows 8 and later have
// the first, Vista and 7 the second, every older Chinese system the last.
constexpr const wchar_t* kChineseFaces[] = {L"Microsoft YaHei UI", L"Microsoft YaHei", L"SimSun"};

// The ideographic space U+3000 counts as a blank, so Chinese text also breaks and trims at it.
bool IsBlankChar(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\u3000'; }

// These UTF-16 ranges count as wide: CJK radicals through the unified ideographs (kana included),
// Hangul syllables, compatibility ideographs, CJK compatibility forms, and halfwidth/fullwidth
// forms. A line may break before or after any of them without a blank.
bool IsWide(wchar_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Punctuation that never starts a line, and that never ends one.
bool ClosesLine(wchar_t c) { return std::wstring_view(L"，。、；：？！）》」』】〕…—%,.;:?!)]}").find(c) != std::wstring_view::npos; }
bool OpensLine(wchar_t c) { return std::wstring_view(L"（《「『【〔([{").find(c) != std::wstring_view::npos; }

// Whether a line may end between text[at - 1] and text[at].
bool MayBreakBefore(std::wstring_view text, std::size_t at) {
  // Requires 0 < at < text.size(). After a blank a break is allowed unless another blank follows,
  // which keeps a run of spaces together. Otherwise the punctuation rules decide before the
  // wide-character rule. Examples: no break before "，" in "好，"; none inside "ab"; one is allowed
  // inside "a中".
  const wchar_t before = text[at - 1], next = text[at];
  if (IsBlankChar(before)) return !IsBlankChar(next);
  if (ClosesLine(next) || OpensLine(before)) return false;
  return IsWide(before) || IsWide(next);
}

int TextWidth(HDC dc, std::wstring_view text) {
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  return size.cx;
}

// How many characters of `text` fit `width`; at least one.
std::size_t Fitting(HDC dc, std::wstring_view text, int width) {
  // GetTextExtentExPointW reports in fit how many characters fit the width. The clamp to at least
  // one stops WrapLines from looping forever when the width is narrower than a single character.
  int fit = 0;
  SIZE size{};
  ::GetTextExtentExPointW(dc, text.data(), static_cast<int>(text.size()), std::max(width, 0), &fit, nullptr,
                          &size);
  return std::clamp<std::size_t>(static_cast<std::size_t>(fit), 1, text.size());
}

std::wstring_view TrimEnd(std::wstring_view s) {
  while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
  return s;
}

bool HasGlyphs(HDC dc, std::wstring_view text) {
  // An empty text, or a glyph query that fails, counts as shown, so the caller keeps its font.
  if (text.empty()) return true;
  std::vector<WORD> glyphs(text.size());
  if (::GetGlyphIndicesW(dc, text.data(), static_cast<int>(text.size()), glyphs.data(),
                         GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
    return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // Line ends and surrogate halves have no glyph of their own in any face.
    if (c < L' ' || (c >= 0xD800 && c < 0xE000)) continue;
    // GGI_MARK_NONEXISTING_GLYPHS puts 0xFFFF for each character the selected face lacks.
    if (glyphs[i] == 0xFFFF) return false;
  }
  return true;
}

}  // namespace

COLORREF Tinted(COLORREF color, int percent) {
  // Each channel is scaled with rounding and capped at 255. At 112 percent, 200 becomes
  // (22400+50)/100 = 224, and 250 becomes 280, capped to 255.
  auto scale = [percent](BYTE v) { return static_cast<BYTE>(std::min(255, (v * percent + 50) / 100)); };
  return RGB(scale(GetRValue(color)), scale(GetGValue(color)), scale(GetBValue(color)));
}

void FillRoundRect(HDC dc, const RECT& r, int radius, COLORREF color) {
  GdiObject<HBRUSH> brush(::CreateSolidBrush(color));
  HGDIOBJ oldBrush = ::SelectObject(dc, brush.get());
  // The stock null pen is never deleted. Both old objects are selected back before the brush is
  // destroyed at the end of scope.
  HGDIOBJ oldPen = ::SelectObject(dc, ::GetStockObject(NULL_PEN));
  // Without a pen the shape leaves out its right and bottom edge.
  ::RoundRect(dc, r.left, r.top, r.right + 1, r.bottom + 1, radius * 2, radius * 2);
  ::SelectObject(dc, oldPen);
  ::SelectObject(dc, oldBrush);
}

std::vector<std::wstring> WrapLines(HDC dc, std::wstring_view text, int width) {
  std::vector<std::wstring> lines;
  while (true) {
    // Each pass takes one paragraph, up to the next '\n'. A trailing '\r' is dropped so CRLF text
    // leaves no stray character. An empty paragraph still yields one empty line.
    const std::size_t end = text.find(L'\n');
    std::wstring_view paragraph = text.substr(0, end);
    if (!paragraph.empty() && paragraph.back() == L'\r') paragraph.remove_suffix(1);
    do {
      if (TextWidth(dc, paragraph) <= width) {
        lines.emplace_back(TrimEnd(paragraph));
        break;
      }
      const std::size_t fit = Fitting(dc, paragraph, width);
      // The search steps back from fit to the last allowed break. Example: if 8 characters of
      // "hello world" fit, positions 8 and 7 are refused and 6 (after the blank) is taken, giving
      // "hello".
      std::size_t cut = fit;
      while (cut > 0 && !MayBreakBefore(paragraph, cut)) --cut;
      if (cut == 0) cut = fit;  // one word wider than the line
      lines.emplace_back(TrimEnd(paragraph.substr(0, cut)));
      // Blanks left at the start of the rest are dropped so the next line does not begin with
      // them.
      paragraph.remove_prefix(cut);
      while (!paragraph.empty() && IsBlankChar(paragraph.front())) paragraph.remove_prefix(1);
    } while (!paragraph.empty());
    if (end == std::wstring_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

void DrawTextIn(HDC dc, const RECT& box, std::wstring_view text, bool wrap, TextPlace place) {
  if (text.empty()) return;
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  std::vector<std::wstring> lines;
  if (wrap) {
    // Wraps to the box's width; without wrap only the text up to its first line end is drawn.
    lines = WrapLines(dc, text, box.right - box.left);
  } else {
    lines.emplace_back(text.substr(0, text.find_first_of(L"\r\n")));
  }
  const int lineHeight = metrics.tmHeight;
  int y = box.top;
  if (place == TextPlace::Centered)
    y += ((box.bottom - box.top) - lineHeight * static_cast<int>(lines.size())) / 2;
  // TRANSPARENT stops ExtTextOutW from filling behind the glyphs; the previous mode is restored
  // afterwards.
  const int oldMode = ::SetBkMode(dc, TRANSPARENT);
  for (const std::wstring& line : lines) {
    int x = box.left;
    if (place == TextPlace::Centered) x += ((box.right - box.left) - TextWidth(dc, line)) / 2;
    ::ExtTextOutW(dc, x, y, ETO_CLIPPED, &box, line.c_str(), static_cast<UINT>(line.size()), nullptr);
    y += lineHeight;
    // Stops once the next line would start at or below the box's bottom.
    if (y >= box.bottom) break;
  }
  ::SetBkMode(dc, oldMode);
}

HFONT GlyphFonts::For(HDC dc, HFONT font, std::wstring_view text) {
  HGDIOBJ old = ::SelectObject(dc, font);
  // The font is selected only for the glyph test, and the DC's previous object is put back
  // straight away.
  const bool own = HasGlyphs(dc, text);
  ::SelectObject(dc, old);
  if (own) return font;
  LOGFONTW look{};
  // Fallbacks copy the font's size and style from its LOGFONTW; if that cannot be read, the
  // original font is returned.
  if (!::GetObjectW(font, sizeof look, &look)) return font;
  for (int face = 0; face < static_cast<int>(std::size(kChineseFaces)); ++face) {
    // operator[] makes an empty slot on first use. If creating the face fails, the slot stays
    // empty and creation is tried again on a later call.
    GdiObject<HFONT>& fallback = fallbacks_[{font, face}];
    if (!fallback) {
      LOGFONTW mine = look;
      // DEFAULT_CHARSET lets font mapping use the named face's own character set rather than the
      // original font's.
      mine.lfCharSet = DEFAULT_CHARSET;
      wcsncpy_s(mine.lfFaceName, kChineseFaces[face], _TRUNCATE);
      fallback.reset(::CreateFontIndirectW(&mine));
      if (!fallback) continue;
    }
    old = ::SelectObject(dc, fallback.get());
    const bool shows = HasGlyphs(dc, text);
    ::SelectObject(dc, old);
    if (shows) return fallback.get();
  }
  return font;  // no face has them: the system's own substitutes may
}

}  // namespace platform::windows

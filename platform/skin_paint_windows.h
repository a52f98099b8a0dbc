#pragma once
// Windows back end only: what the skinned dialog draws with. Text is laid
// out and tinted as the other back end's widgets do it, so both show the
// same panel from the same template.
#include <windows.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows_image.h"

namespace platform::windows {

// The colour with its brightness scaled by percent/100 (hue and saturation
// kept): 112 lightens a face for hover, 87 darkens it for pressed.
COLORREF Tinted(COLORREF color, int percent);

// A rectangle with rounded corners of `radius`, filled, without an outline.
void FillRoundRect(HDC dc, const RECT& r, int radius, COLORREF color);

// `text` as lines that fit `width` with the DC's font: broken at blanks, and
// between Chinese characters where a line may end (not before closing
// punctuation); a word longer than a line is cut. Line ends in the text
// always break.
std::vector<std::wstring> WrapLines(HDC dc, std::wstring_view text, int width);

enum class TextPlace { TopLeft, Centered };
// Draws `text` inside `box`, clipped to it, in the DC's font and colour.
void DrawTextIn(HDC dc, const RECT& box, std::wstring_view text, bool wrap, TextPlace place);

// Fonts that can show a text: the template's font when its face has every
// character, else the same size and style in the system's Chinese user
// interface face. The fallbacks are kept for the owner's life.
class GlyphFonts {
 public:
  HFONT For(HDC dc, HFONT font, std::wstring_view text);

 private:
  std::map<std::pair<HFONT, int>, GdiObject<HFONT>> fallbacks_;  // by font and face
};

}  // namespace platform::windows

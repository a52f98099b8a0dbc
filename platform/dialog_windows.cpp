/*
 * Builds and draws a dialog's controls as child windows of an existing Win32 window, and handles
 * the window's own background, drag and test actions. MakeDialogWidgets restyles and sizes the
 * window and creates its brush and dialog font. Build then creates each control, records a Skin
 * for it in template order and subclasses it with SkinProc. Paint composes the background, every
 * shown earlier control that overlaps, and the control itself in an off-screen bitmap. Buttons
 * reach Paint through WM_DRAWITEM in Handle, and other kinds through their own WM_PAINT. The
 * Dialog methods at the end drive presses, drags and captures by sending the same messages a
 * user's actions would.
 */
#include "platform/dialog.h"
#include "platform/dialog_widgets.h"
// Before <windows.h>: the layer's names, not the system's macros.
#include "platform/message_window_windows.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/file_io.h"
#include "platform/skin_paint_windows.h"
#include "platform/windows_image.h"
#include "platform/windows_plain_window.h"
#include "platform/windows_text.h"

namespace platform {
namespace dialog_detail {
namespace {

using windows::GdiObject;

// Color packs red, green and blue as 0xRRGGBB; for 0x13968A the shifts give 0x13, 0x96 and 0x8A,
// which RGB lays out in COLORREF's blue-green-red order.
COLORREF ToColorRef(Color c) { return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// The template's face, else the one the system uses for its own messages.
GdiObject<HFONT> MakeFont(const std::string& name, int pixels, bool bold, bool underline) {
  std::wstring face;
  // A name that does not convert from UTF-8 also falls back to the system face.
  if (name.empty() || !windows::Utf8ToWide(name, &face)) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // If the system metrics cannot be read, a fixed face name is used instead.
    face = ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)
               ? metrics.lfMessageFont.lfFaceName
               : L"MS Shell Dlg 2";
  }
  // A negative height asks for the character height in pixels; the clamp means a zero or negative
  // request gives a 1-pixel font, not the system's default size. The object holds null if creation
  // fails, which BuildControl checks.
  return GdiObject<HFONT>(::CreateFontW(-std::max(pixels, 1), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                                        underline, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face.c_str()));
}

void EnsureCommonControls() {
  // The static initializer runs once per process, before any control is created, so the progress
  // and standard classes are registered; its result is ignored.
  static const bool done = [] {
    INITCOMMONCONTROLSEX init{sizeof init, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    return ::InitCommonControlsEx(&init) != FALSE;
  }();
  (void)done;
}

// The outer rectangle whose client area is `client`, for the window's style.
RECT OuterFor(HWND window, ControlRect client) {
  // AdjustWindowRectEx grows the rectangle by the frame and caption that the current styles give,
  // so the styles must be set before this is called.
  RECT r{client.x, client.y, client.x + client.width, client.y + client.height};
  ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)));
  return r;
}

LPARAM PointParam(int x, int y) { return static_cast<LPARAM>(MakePointParam(x, y)); }

// A static that reports clicks: a release inside after a press, as the
// other back end has it. SS_NOTIFY is not used because it also reports
// double clicks and enabling as commands, which owners would take for clicks.
LRESULT CALLBACK ClickableStaticProc(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  // A plain static answers hit tests with HTTRANSPARENT, so without the HTCLIENT answer here it
  // would never get mouse messages.
  switch (msg) {
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_SETCURSOR:
      ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
      return TRUE;
    // Capture makes the release arrive here even when the pointer has left the control.
    case WM_LBUTTONDOWN:
      ::SetCapture(w);
      return 0;
    case WM_LBUTTONUP: {
      // Capture is dropped on every release, but a click is reported only when the release lies
      // inside the client rectangle.
      if (::GetCapture() == w) ::ReleaseCapture();
      RECT r{};
      ::GetClientRect(w, &r);
      // The short casts keep negative coordinates for a release left of or above the control.
      POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (::PtInRect(&r, at))
        ::SendMessageW(::GetParent(w), WM_COMMAND,
                       MakeCommandParam(::GetDlgCtrlID(w), STN_CLICKED), reinterpret_cast<LPARAM>(w));
      return 0;
    }
    // WM_NCDESTROY is the window's last message, so the subclass is removed there.
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(w, ClickableStaticProc, 0);
      return ::DefSubclassProc(w, msg, wp, lp);
    default:
      return ::DefSubclassProc(w, msg, wp, lp);
  }
}

// A NativeWidget pointer is the control's HWND reinterpreted; nothing is allocated or owned.
HWND Hwnd(NativeWidget* w) { return reinterpret_cast<HWND>(w); }
NativeWidget* Native(HWND w) { return reinterpret_cast<NativeWidget*>(w); }

// Indices of the frames in a button's picture strip, left to right.
constexpr int kFrameNormal = 0, kFrameHover = 1, kFramePressed = 2;
constexpr int kHoverPercent = 112, kPressedPercent = 87;  // of the face's brightness
constexpr int kFaceRadius = 4;
constexpr COLORREF kDisabledFace = RGB(0xB4, 0xB4, 0xB4);
constexpr COLORREF kDisabledInk = RGB(0x78, 0x78, 0x78);
constexpr COLORREF kEmptyBar = RGB(0xE6, 0xE6, 0xE6);
constexpr COLORREF kFilledBar = RGB(0x2E, 0x9B, 0x5F);
// A subclass id of its own lets SkinProc and ClickableStaticProc sit on the same static.
constexpr UINT_PTR kSkinSubclass = 1;

// A picture decoded at the size it is drawn at, again when that changes.
struct SizedPicture {
  ImageData image;
  int width = 0, height = 0;
  GdiObject<HBITMAP> bitmap;

  // The picture is decoded again only when there is no bitmap yet or the size has changed. Null
  // comes back for no image or an empty size, and callers then fall back to flat fills. A failed
  // decode leaves the bitmap null, so the next call tries again.
  HBITMAP At(int w, int h, COLORREF under) {
    if (image.empty() || w <= 0 || h <= 0) return nullptr;
    if (!bitmap || w != width || h != height) {
      bitmap = windows::DecodePng(image, under, w, h);
      width = w;
      height = h;
    }
    return bitmap.get();
  }
};

// One control as the template describes its look; every control draws
// itself over what lies beneath it, as the other back end's widgets do.
struct Skin {
  // The key by which SkinOf finds the skin for a window.
  HWND hwnd = nullptr;
  ControlKind kind = ControlKind::Static;
  HFONT font = nullptr;
  // The template's colour when ownInk is set, else the dialog's text colour as it was at build
  // time.
  COLORREF ink = 0;
  bool ownInk = false;
  // kDefaultColor means a button gets no face fill.
  Color face = kDefaultColor;
  bool wrap = true;
  // At least 1; the number of equal-width frames in the picture strip.
  int frames = 1;
  SizedPicture picture;  // Image, the buttons' strip, the filled bar
  SizedPicture empty;    // the empty bar
  // Set on WM_MOUSEMOVE and cleared on WM_MOUSELEAVE, for buttons only.
  bool hover = false;
};

// Copies a w-by-h area from column fromX of the bitmap through a temporary memory DC; if that DC
// cannot be made, nothing is drawn.
void Blit(HDC dc, int x, int y, int w, int h, HBITMAP bitmap, int fromX) {
  HDC from = ::CreateCompatibleDC(dc);
  if (!from) return;
  HGDIOBJ old = ::SelectObject(from, bitmap);
  ::BitBlt(dc, x, y, w, h, from, fromX, 0, SRCCOPY);
  ::SelectObject(from, old);
  ::DeleteDC(from);
}

class WindowsDialogWidgets : public DialogWidgets {
 public:
  // Not owned: the destructor destroys only the controls.
  HWND window = nullptr;  // the message window's own
  COLORREF textColor = 0;
  COLORREF backColor = 0;
  // Paints the window's erase, the WM_CTLCOLORSTATIC answer and the base of every Paint.
  GdiObject<HBRUSH> background;
  // The front entry is the dialog font from MakeDialogWidgets; later entries are per-control
  // fonts, kept here so the handles in each Skin stay valid.
  std::vector<GdiObject<HFONT>> fonts;
  windows::GlyphFonts glyphFonts;
  // In the template's order: a later control lies above an earlier one.
  std::vector<std::unique_ptr<Skin>> skins;
  // A drag of the window by its background, on the mouse.
  bool dragging = false;
  // The press point in screen coordinates and the window's top-left at that moment; a drag places
  // the window at the latter plus the pointer's offset from the former.
  POINT pressScreen{};
  POINT windowAtPress{};
  std::optional<POINT> testPressScreen;  // a press made by PressBackground

  // Each DestroyWindow sends the control's WM_NCDESTROY through SkinProc, which removes its Skin
  // while this object is still whole.
  ~WindowsDialogWidgets() override {
    // Controls go before the fonts and pictures they draw with.
    for (auto& [id, item] : items) ::DestroyWindow(Hwnd(item.control));
  }

  // fonts.front() must exist, so MakeDialogWidgets has to run before any Build. A control that
  // cannot be created comes back null.
  NativeWidget* Build(const ControlTemplate& c) override { return Native(BuildControl(c, fonts.front().get())); }
  void Destroy(NativeWidget* control) override {
    // The place is refreshed before destruction so that what lay under the control is painted
    // again once it has gone.
    Refresh(Hwnd(control));
    ::DestroyWindow(Hwnd(control));
  }

  void SetText(NativeWidget* control, const std::wstring& text) override {
    ::SetWindowTextW(Hwnd(control), text.c_str());
    Refresh(Hwnd(control));
  }
  std::wstring Text(NativeWidget* control) const override { return windows::WindowText(Hwnd(control)); }
  void Show(NativeWidget* control, bool shown) override {
    ::ShowWindow(Hwnd(control), shown ? SW_SHOWNA : SW_HIDE);
    Refresh(Hwnd(control));
  }
  bool IsShown(NativeWidget* control) const override { return windows::IsShown(Hwnd(control)); }
  void Enable(NativeWidget* control, bool enabled) override {
    ::EnableWindow(Hwnd(control), enabled);
    Refresh(Hwnd(control));
  }
  bool IsEnabled(NativeWidget* control) const override { return ::IsWindowEnabled(Hwnd(control)); }
  void Move(NativeWidget* control, ControlRect rect) override {
    // Both the old and the new place are refreshed: the first uncovers what lay beneath, the
    // second draws the control where it now is.
    Refresh(Hwnd(control));
    ::MoveWindow(Hwnd(control), rect.x, rect.y, rect.width, rect.height, TRUE);
    Refresh(Hwnd(control));
  }
  ControlRect Place(NativeWidget* control) const override { return windows::ChildRect(Hwnd(control)); }
  void Redraw(NativeWidget* control) override { Refresh(Hwnd(control)); }
  void SetProgressRange(NativeWidget* control, int low, int high) override {
    ::SendMessageW(Hwnd(control), PBM_SETRANGE32, static_cast<WPARAM>(low), std::max(low + 1, high));
    Refresh(Hwnd(control));
  }
  void SetProgressPos(NativeWidget* control, int pos) override {
    ::SendMessageW(Hwnd(control), PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    Refresh(Hwnd(control));
  }
  int ProgressPos(NativeWidget* control) const override {
    return static_cast<int>(::SendMessageW(Hwnd(control), PBM_GETPOS, 0, 0));
  }

  NativeWidget* Window() override { return Native(window); }
  // The rectangle is the client area in screen coordinates, the same shape WindowRect returns,
  // turned into the outer frame.
  void MoveWindow(ControlRect rect) override {
    const RECT outer = OuterFor(window, rect);
    ::SetWindowPos(window, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void ShowWindow(DialogShow how) override {
    // DialogShow's values index this table, so they must run 0, 1, 2 in the order hide, normal,
    // minimize.
    static constexpr int kCommands[] = {SW_HIDE, SW_SHOWNORMAL, SW_MINIMIZE};
    ::ShowWindow(window, kCommands[static_cast<int>(how)]);
  }
  void SetForeground() override {
    ::BringWindowToTop(window);
    ::SetForegroundWindow(window);
  }
  void RedrawWindow() override {
    ::RedrawWindow(window, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
  }
  ControlRect WindowRect() const override {
    RECT client{};
    ::GetClientRect(window, &client);
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    // The client origin in screen coordinates with the client size, which MoveWindow takes back
    // unchanged.
    return {origin.x, origin.y, client.right, client.bottom};
  }
  bool IsWindowShown() const override { return ::IsWindowVisible(window); }
  bool IsMinimized() const override { return ::IsIconic(window); }

  // The control's place and every control over it are drawn again: they
  // show it through.
  void Refresh(HWND control) {
    // Invalidating the parent's rectangle with erase refills the background there, and
    // RDW_ALLCHILDREN repaints every control that overlaps it.
    const ControlRect c = windows::ChildRect(control);
    const RECT r{c.x, c.y, c.x + c.width, c.y + c.height};
    ::RedrawWindow(window, &r, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }

  // A linear search in template order; null for windows without a skin, including one whose
  // WM_NCDESTROY has already removed it.
  Skin* SkinOf(HWND w) const {
    for (const auto& s : skins)
      if (s->hwnd == w) return s.get();
    return nullptr;
  }

  HWND BuildControl(const ControlTemplate& c, HFONT dialogFont) {
    DWORD style = WS_CHILD | (c.visible ? WS_VISIBLE : 0);
    const wchar_t* windowClass = WC_STATICW;
    // Images and placeholders stay plain statics with no style bits. Buttons are owner-drawn so
    // the parent gets WM_DRAWITEM. Bars use the real progress class so it keeps their range and
    // position, but SkinProc draws them.
    switch (c.kind) {
      case ControlKind::Static:
        style |= c.wordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP;
        break;
      case ControlKind::Button:
      case ControlKind::ImageButton:
        windowClass = WC_BUTTONW;
        style |= BS_OWNERDRAW | WS_TABSTOP;
        break;
      case ControlKind::Progress:
        windowClass = PROGRESS_CLASSW;
        break;
      case ControlKind::Image:
      case ControlKind::Placeholder:
        break;
    }
    // The template id travels as the menu handle, which is how GetDlgCtrlID and GetDlgItem find
    // the control.
    HWND w = ::CreateWindowExW(0, windowClass, c.text.c_str(), style, c.rect.x, c.rect.y, c.rect.width,
                               c.rect.height, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                               ::GetModuleHandleW(nullptr), nullptr);
    if (!w) return nullptr;
    // A later control lies above the earlier ones, as in the other back end;
    // the system would stack it below them.
    ::SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    HFONT font = dialogFont;
    // A font of its own is made only when the template sets any font property; otherwise the
    // control shares the dialog font.
    if (!c.fontName.empty() || c.fontPixels > 0 || c.bold || c.underline) {
      // The template's own look for this control, over the dialog's.
      LOGFONTW base{};
      ::GetObjectW(dialogFont, sizeof base, &base);
      // Without a size of its own the control takes the dialog font's; lfHeight is negative for a
      // character height, so -13 gives 13 pixels.
      fonts.emplace_back(MakeFont(c.fontName, c.fontPixels > 0 ? c.fontPixels : -base.lfHeight, c.bold,
                                  c.underline));
      // With no face named, MakeFont would pick the system's message face, so the dialog font's
      // face is copied in and the font is made again; only size, weight and underline differ.
      if (c.fontName.empty() && fonts.back()) {
        LOGFONTW mine{};
        ::GetObjectW(fonts.back().get(), sizeof mine, &mine);
        std::copy(std::begin(base.lfFaceName), std::end(base.lfFaceName), mine.lfFaceName);
        fonts.back().reset(::CreateFontIndirectW(&mine));
      }
      // If font creation failed, the control keeps the dialog font.
      if (fonts.back()) font = fonts.back().get();
    }
    ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    auto skin = std::make_unique<Skin>();
    skin->hwnd = w;
    skin->kind = c.kind;
    skin->font = font;
    skin->ownInk = c.textColor != kDefaultColor;
    skin->ink = skin->ownInk ? ToColorRef(c.textColor) : textColor;
    skin->face = c.backColor;
    skin->wrap = c.wordWrap;
    // At least one frame, so the strip width width * frames is never zero.
    skin->frames = std::max(1, c.imageFrames);
    skin->picture.image = c.image;
    skin->empty.image = c.background;
    // Push order is template order, which Paint takes as stacking order.
    skins.push_back(std::move(skin));
    ::SetWindowSubclass(w, SkinProc, kSkinSubclass, reinterpret_cast<DWORD_PTR>(this));
    // Installed after SkinProc, so ClickableStaticProc sees each message first.
    if (c.kind == ControlKind::Static && c.notify) ::SetWindowSubclass(w, ClickableStaticProc, 0, 0);
    // A bar starts with the range 0 to 100, so one whose range is never set still draws in
    // proportion.
    if (c.kind == ControlKind::Progress) ::SendMessageW(w, PBM_SETRANGE32, 0, 100);
    return w;
  }

  // What the control itself shows, at the origin of `dc`.
  void DrawOwn(Skin& s, HDC dc, int width, int height, bool pressed) {
    const RECT box{0, 0, width, height};
    // Read from the window, not stored in Skin, so EnableWindow needs no bookkeeping.
    const bool enabled = ::IsWindowEnabled(s.hwnd);
    switch (s.kind) {
      case ControlKind::Static:
        DrawText(s, dc, box, s.ink, s.wrap, windows::TextPlace::TopLeft);
        return;
      case ControlKind::Image:
        // The picture is scaled to the control's size.
        if (HBITMAP b = s.picture.At(width, height, backColor)) Blit(dc, 0, 0, width, height, b, 0);
        return;
      case ControlKind::Progress:
        DrawBar(s, dc, width, height);
        return;
      case ControlKind::Button:
      case ControlKind::ImageButton: {
        // Disabled always takes the normal frame, and pressed wins over hover.
        const int frame = !enabled ? kFrameNormal : pressed ? kFramePressed : s.hover ? kFrameHover : kFrameNormal;
        // The strip is decoded at frames times the control's width, one control width per frame.
        // An 8-wide button with 3 frames decodes 24 by 8, and hover copies from x = 8. A frame
        // beyond the strip falls back to the first.
        if (HBITMAP strip = s.picture.At(width * s.frames, height, backColor)) {
          Blit(dc, 0, 0, width, height, strip, (frame < s.frames ? frame : kFrameNormal) * width);
        } else if (s.face != kDefaultColor) {
          COLORREF face = ToColorRef(s.face);
          if (frame == kFrameHover) face = windows::Tinted(face, kHoverPercent);
          if (frame == kFramePressed) face = windows::Tinted(face, kPressedPercent);
          windows::FillRoundRect(dc, box, kFaceRadius, enabled ? face : kDisabledFace);
        }
        // The ink is grey when disabled, else the template's ink or the system's button text
        // colour, never the dialog's text colour.
        const COLORREF ink = !enabled ? kDisabledInk : s.ownInk ? s.ink : ::GetSysColor(COLOR_BTNTEXT);
        DrawText(s, dc, box, ink, false, windows::TextPlace::Centered);
        return;
      }
      case ControlKind::Placeholder:
        return;
    }
  }

  void DrawText(Skin& s, HDC dc, const RECT& box, COLORREF ink, bool wrap, windows::TextPlace place) {
    const std::wstring text = windows::WindowText(s.hwnd);
    // Empty text draws nothing, so no font is selected.
    if (text.empty()) return;
    // The font selected is the one glyphFonts.For gives for this DC, font and text, and the old
    // object is restored afterwards.
    HGDIOBJ old = ::SelectObject(dc, glyphFonts.For(dc, s.font, text));
    ::SetTextColor(dc, ink);
    windows::DrawTextIn(dc, box, text, wrap, place);
    ::SelectObject(dc, old);
  }

  // The empty bar, and the filled one up to the position.
  void DrawBar(Skin& s, HDC dc, int width, int height) {
    const RECT box{0, 0, width, height};
    if (HBITMAP empty = s.empty.At(width, height, backColor)) {
      Blit(dc, 0, 0, width, height, empty, 0);
    } else {
      GdiObject<HBRUSH> brush(::CreateSolidBrush(kEmptyBar));
      ::FillRect(dc, &box, brush.get());
    }
    // With TRUE, PBM_GETRANGE answers the low end; with FALSE, the high end.
    const int low = static_cast<int>(::SendMessageW(s.hwnd, PBM_GETRANGE, TRUE, 0));
    const int high = static_cast<int>(::SendMessageW(s.hwnd, PBM_GETRANGE, FALSE, 0));
    const int pos = static_cast<int>(::SendMessageW(s.hwnd, PBM_GETPOS, 0, 0));
    // Width 200, range 0 to 100 and position 25 give 200 * 25 / 100 = 50 filled pixels. The long
    // long product cannot overflow for large ranges, and a position below low gives zero or less,
    // so nothing is filled.
    const int filled = high > low ? static_cast<int>(static_cast<long long>(width) * (pos - low) / (high - low)) : 0;
    if (filled <= 0) return;
    if (HBITMAP fill = s.picture.At(width, height, backColor)) {
      // The filled picture is decoded at the full bar's width, and only its left part is
      // uncovered. The clamp keeps a position above high inside the bar.
      Blit(dc, 0, 0, std::min(filled, width), height, fill, 0);
    } else {
      GdiObject<HBRUSH> brush(::CreateSolidBrush(kFilledBar));
      const RECT part{0, 0, std::min(filled, width), height};
      ::FillRect(dc, &part, brush.get());
    }
  }

  // The control as it shows in the window: the background, every shown
  // control before it that it overlaps, then itself; drawn off screen so it
  // never flickers.
  void Paint(Skin& s, HDC target, bool pressed) {
    const ControlRect me = windows::ChildRect(s.hwnd);
    // A control with no area draws nothing.
    if (me.width <= 0 || me.height <= 0) return;
    HDC dc = ::CreateCompatibleDC(target);
    GdiObject<HBITMAP> canvas(::CreateCompatibleBitmap(target, me.width, me.height));
    // If either off-screen object fails, the control is left unpainted this time.
    if (!dc || !canvas) {
      if (dc) ::DeleteDC(dc);
      return;
    }
    HGDIOBJ old = ::SelectObject(dc, canvas.get());
    const RECT all{0, 0, me.width, me.height};
    ::FillRect(dc, &all, background.get());
    // The loop stops at this control's own skin, so only controls below it are drawn here; those
    // above repaint themselves.
    for (const auto& under : skins) {
      if (under.get() == &s) break;
      if (!(::GetWindowLongPtrW(under->hwnd, GWL_STYLE) & WS_VISIBLE)) continue;
      const ControlRect u = windows::ChildRect(under->hwnd);
      // Overlap is tested with half-open edges, so controls that only touch are skipped.
      if (u.x >= me.x + me.width || me.x >= u.x + u.width || u.y >= me.y + me.height || me.y >= u.y + u.height)
        continue;
      // The viewport moves the lower control's origin to its place relative to this one: under at
      // (10, 10) and this at (40, 10) give (-30, 0). The clip keeps it inside its own size, and
      // the saved state is restored for the next one.
      const int saved = ::SaveDC(dc);
      ::SetViewportOrgEx(dc, u.x - me.x, u.y - me.y, nullptr);
      ::IntersectClipRect(dc, 0, 0, u.width, u.height);
      // Lower controls are always drawn unpressed.
      DrawOwn(*under, dc, u.width, u.height, false);
      ::RestoreDC(dc, saved);
    }
    // Drawn last, this control lies over everything beneath it.
    DrawOwn(s, dc, me.width, me.height, pressed);
    ::BitBlt(target, 0, 0, me.width, me.height, dc, 0, 0, SRCCOPY);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
  }

  static LRESULT CALLBACK SkinProc(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<WindowsDialogWidgets*>(data);
    // May be null, so every case checks it before use.
    Skin* s = self->SkinOf(w);
    const bool button = s && (s->kind == ControlKind::Button || s->kind == ControlKind::ImageButton);
    switch (msg) {
      case WM_PAINT:
        // The default paint of an owner-drawn button sends WM_DRAWITEM to the parent, where Handle
        // draws it.
        if (!s || button) break;  // buttons come as WM_DRAWITEM
        {
          PAINTSTRUCT ps{};
          HDC dc = ::BeginPaint(w, &ps);
          self->Paint(*s, dc, false);
          ::EndPaint(w, &ps);
        }
        return 0;
      // Drawing into a given DC takes the same path as WM_PAINT.
      case WM_PRINTCLIENT:
        if (!s || button) break;
        self->Paint(*s, reinterpret_cast<HDC>(wp), false);
        return 0;
      // Every control skips erasing, because Paint fills its whole area off screen.
      case WM_ERASEBKGND:
        return 1;  // the paint covers it all
      case WM_NCHITTEST:
        // As a picture or a plain text, a bar lets presses through to the window.
        if (s && s->kind == ControlKind::Progress) return HTTRANSPARENT;
        // Other kinds get the default answer, unless ClickableStaticProc, which runs first, has
        // answered HTCLIENT.
        break;
      case WM_SETCURSOR:
        if (!button) break;
        ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
        return TRUE;
      case WM_MOUSEMOVE:
        // Tracking is asked for once per entry so WM_MOUSELEAVE arrives. The invalidation does not
        // erase, because the paint covers it.
        if (button && !s->hover) {
          s->hover = true;
          TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, w, 0};
          ::TrackMouseEvent(&track);
          ::InvalidateRect(w, nullptr, FALSE);
        }
        break;
      case WM_MOUSELEAVE:
        if (button && s->hover) {
          s->hover = false;
          ::InvalidateRect(w, nullptr, FALSE);
        }
        break;
      // After this the skin is gone and SkinOf returns null for the window; the default processing
      // still follows.
      case WM_NCDESTROY: {
        ::RemoveWindowSubclass(w, SkinProc, kSkinSubclass);
        auto& all = self->skins;
        all.erase(std::remove_if(all.begin(), all.end(), [w](const auto& x) { return x->hwnd == w; }), all.end());
        break;
      }
      default:
        break;
    }
    return ::DefSubclassProc(w, msg, wp, lp);
  }

  // What the window procedure does for the dialog's own look and drag;
  // true when the message is handled and `result` is its answer.
  bool Handle(std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp, std::intptr_t* result) override {
    switch (msg) {
      // WS_CLIPCHILDREN keeps this fill off the controls.
      case WM_ERASEBKGND: {
        RECT r{};
        ::GetClientRect(window, &r);
        ::FillRect(reinterpret_cast<HDC>(wp), &r, background.get());
        *result = 1;
        return true;
      }
      case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        // Items that are not ours, or a null struct, go to default processing.
        Skin* s = item ? SkinOf(item->hwndItem) : nullptr;
        if (!s) return false;
        // ODS_SELECTED is set while the button is held down, which selects the pressed frame.
        Paint(*s, item->hDC, (item->itemState & ODS_SELECTED) != 0);
        *result = TRUE;
        return true;
      }
      case WM_COMMAND:
        // Drawn buttons also report double clicks; the clicks in them are
        // reported already.
        if (HIWORD(wp) == BN_DOUBLECLICKED && SkinOf(reinterpret_cast<HWND>(lp))) {
          *result = 0;
          return true;
        }
        return false;
      // Answers with the dialog's colours and background brush.
      case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wp);
        ::SetTextColor(dc, textColor);
        ::SetBkColor(dc, backColor);
        *result = reinterpret_cast<LRESULT>(background.get());
        return true;
      }
      case WM_MOUSEMOVE:
        if (!dragging) return false;
        {
          // The client point becomes a screen point. With a press at (500, 300), the window at
          // (100, 100) and the pointer at (520, 310), the window moves to (120, 110).
          POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
          ::ClientToScreen(window, &at);
          ::SetWindowPos(window, nullptr, windowAtPress.x + at.x - pressScreen.x,
                         windowAtPress.y + at.y - pressScreen.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        *result = 0;
        return true;
      case WM_LBUTTONUP:
        if (!dragging) return false;
        dragging = false;
        // A release ends the drag and drops the capture BeginDrag took.
        if (::GetCapture() == window) ::ReleaseCapture();
        *result = 0;
        return true;
      case WM_CAPTURECHANGED:
        // Losing capture some other way also ends the drag; the message still gets default
        // processing.
        dragging = false;
        return false;
      default:
        return false;
    }
  }

  void BeginDrag() {
    // A sent press never passes through the queue, so GetMessagePos would be stale;
    // PressBackground supplies the point instead.
    if (testPressScreen) {
      pressScreen = *testPressScreen;
    } else {
      const DWORD at = ::GetMessagePos();  // where the press that asks for it happened
      // The short casts keep negative coordinates on monitors left of or above the primary one.
      pressScreen = {static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    }
    RECT r{};
    ::GetWindowRect(window, &r);
    windowAtPress = {r.left, r.top};
    // Capture keeps the moves coming while the pointer leaves the window.
    dragging = true;
    ::SetCapture(window);
  }
};

}  // namespace

// Null when the dialog has no native window yet.
std::unique_ptr<DialogWidgets> MakeDialogWidgets(Dialog& dialog, const DialogTemplate& layout) {
  HWND window = NativeWindow(dialog.handle());
  if (!window) return nullptr;
  EnsureCommonControls();
  auto widgets = std::make_unique<WindowsDialogWidgets>();
  widgets->window = window;
  DWORD style = layout.frameless ? WS_POPUP : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // Keeps the window's background erase off its controls.
  style |= WS_CLIPCHILDREN;
  const DWORD exStyle = layout.toolWindow ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  ::ShowWindow(window, SW_HIDE);
  ::SetWindowLongPtrW(window, GWL_STYLE, style);
  ::SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle);
  ::SetWindowTextW(window, layout.title.c_str());
  // The window is hidden while restyling, and SWP_FRAMECHANGED makes the new styles take effect
  // with the size computed for them.
  const RECT outer = OuterFor(window, layout.rect);
  ::SetWindowPos(window, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE);
  widgets->textColor = ToColorRef(layout.textColor);
  widgets->backColor = ToColorRef(layout.backColor);
  widgets->background.reset(::CreateSolidBrush(widgets->backColor));
  // This becomes fonts.front(), which every later Build depends on.
  widgets->fonts.push_back(MakeFont(layout.fontName, layout.fontPixels, false, false));
  ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(widgets->fonts.front().get()), FALSE);
  return widgets;
}

}  // namespace dialog_detail

namespace {

// Assumes widgets_ came from MakeDialogWidgets here; null passes through as null.
dialog_detail::WindowsDialogWidgets* WidgetsOf(const std::unique_ptr<dialog_detail::DialogWidgets>& widgets) {
  return static_cast<dialog_detail::WindowsDialogWidgets*>(widgets.get());
}

}  // namespace

void Dialog::BeginCaptionDrag() {
  if (widgets_) WidgetsOf(widgets_)->BeginDrag();
}

// The primary display's work area; all zeros if it cannot be read.
ControlRect Dialog::WorkArea() {
  RECT r{};
  if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return {0, 0, 0, 0};
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void Dialog::ClickItem(int id) {
  // Hidden or disabled controls are ignored.
  HWND w = widgets_ ? dialog_detail::Hwnd(widgets_->Item(id)) : nullptr;
  // A user cannot click what is hidden or disabled.
  if (!w || !windows::IsShown(w) || !::IsWindowEnabled(w)) return;
  const ControlRect r = windows::ChildRect(w);
  const ControlKind kind = widgets_->items.at(id).kind;
  // Buttons, and statics that answer hit tests with HTCLIENT, get a press and release at their
  // centre: a 60 by 30 control at (30, 15). Other controls pass the press to the window.
  if (kind == ControlKind::Button || kind == ControlKind::ImageButton ||
      ::SendMessageW(w, WM_NCHITTEST, 0, 0) == HTCLIENT) {
    const LPARAM inside = dialog_detail::PointParam(r.width / 2, r.height / 2);
    ::SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, inside);
    ::SendMessageW(w, WM_LBUTTONUP, 0, inside);
    return;
  }
  // Statics that do not report clicks let the press through to the window.
  PressBackground(r.x + r.width / 2, r.y + r.height / 2);
}

// testPressScreen is set only for the duration of the send, so a drag begun by this press takes
// the given point as its start.
void Dialog::PressBackground(int x, int y) {
  dialog_detail::WindowsDialogWidgets* widgets = WidgetsOf(widgets_);
  if (!widgets) return;
  POINT at{x, y};
  ::ClientToScreen(widgets->window, &at);
  widgets->testPressScreen = at;
  ::SendMessageW(widgets->window, WM_LBUTTONDOWN, MK_LBUTTON, dialog_detail::PointParam(x, y));
  widgets->testPressScreen.reset();
}

void Dialog::DragMouse(int dx, int dy) {
  dialog_detail::WindowsDialogWidgets* widgets = WidgetsOf(widgets_);
  if (!widgets) return;
  HWND w = widgets->window;
  // The target is an offset from the press point. It becomes client coordinates, and the move is
  // followed by a release, so the drag also ends.
  POINT at{widgets->pressScreen.x + dx, widgets->pressScreen.y + dy};
  ::ScreenToClient(w, &at);
  ::SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, dialog_detail::PointParam(at.x, at.y));
  ::SendMessageW(w, WM_LBUTTONUP, 0, dialog_detail::PointParam(at.x, at.y));
}

void Dialog::CloseBySystem() {
  // What the close box does: the system command, turned into WM_CLOSE.
  if (widgets_) ::SendMessageW(WidgetsOf(widgets_)->window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void Dialog::MinimizeBySystem() {
  // Minimizes directly, with no system command.
  if (widgets_) ::ShowWindow(WidgetsOf(widgets_)->window, SW_MINIMIZE);
}

// False without widgets, or when capture or writing fails.
bool Dialog::SaveImage(const std::string& pngPath) const {
  std::string png;
  return widgets_ && windows::CaptureWindowPng(WidgetsOf(widgets_)->window, &png) &&
         WriteFileAtomically(pngPath, png);
}

}  // namespace platform

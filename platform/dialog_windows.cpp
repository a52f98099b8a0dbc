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
#include "platform/windows_image.h"
#include "platform/windows_plain_window.h"
#include "platform/windows_text.h"

namespace platform {
namespace dialog_detail {
namespace {

using windows::GdiObject;

COLORREF ToColorRef(Color c) { return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// The template's face, else the one the system uses for its own messages.
GdiObject<HFONT> MakeFont(const std::string& name, int pixels, bool bold, bool underline) {
  std::wstring face;
  if (name.empty() || !windows::Utf8ToWide(name, &face)) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    face = ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)
               ? metrics.lfMessageFont.lfFaceName
               : L"MS Shell Dlg 2";
  }
  return GdiObject<HFONT>(::CreateFontW(-std::max(pixels, 1), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                                        underline, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face.c_str()));
}

void EnsureCommonControls() {
  static const bool done = [] {
    INITCOMMONCONTROLSEX init{sizeof init, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    return ::InitCommonControlsEx(&init) != FALSE;
  }();
  (void)done;
}

// The outer rectangle whose client area is `client`, for the window's style.
RECT OuterFor(HWND window, ControlRect client) {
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
  switch (msg) {
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_SETCURSOR:
      ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
      return TRUE;
    case WM_LBUTTONDOWN:
      ::SetCapture(w);
      return 0;
    case WM_LBUTTONUP: {
      if (::GetCapture() == w) ::ReleaseCapture();
      RECT r{};
      ::GetClientRect(w, &r);
      POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (::PtInRect(&r, at))
        ::SendMessageW(::GetParent(w), WM_COMMAND,
                       MakeCommandParam(::GetDlgCtrlID(w), STN_CLICKED), reinterpret_cast<LPARAM>(w));
      return 0;
    }
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(w, ClickableStaticProc, 0);
      return ::DefSubclassProc(w, msg, wp, lp);
    default:
      return ::DefSubclassProc(w, msg, wp, lp);
  }
}

HWND Hwnd(NativeWidget* w) { return reinterpret_cast<HWND>(w); }
NativeWidget* Native(HWND w) { return reinterpret_cast<NativeWidget*>(w); }

class WindowsDialogWidgets : public DialogWidgets {
 public:
  HWND window = nullptr;  // the message window's own
  std::map<HWND, COLORREF> textColors;
  COLORREF textColor = 0;
  COLORREF backColor = 0;
  GdiObject<HBRUSH> background;
  std::vector<GdiObject<HFONT>> fonts;
  std::vector<GdiObject<HBITMAP>> bitmaps;
  // A drag of the window by its background, on the mouse.
  bool dragging = false;
  POINT pressScreen{};
  POINT windowAtPress{};
  std::optional<POINT> testPressScreen;  // a press made by PressBackground

  ~WindowsDialogWidgets() override {
    // Controls go before the fonts and pictures they draw with.
    for (auto& [id, item] : items) ::DestroyWindow(Hwnd(item.control));
  }

  NativeWidget* Build(const ControlTemplate& c) override { return Native(BuildControl(c, fonts.front().get())); }
  void Destroy(NativeWidget* control) override {
    textColors.erase(Hwnd(control));
    ::DestroyWindow(Hwnd(control));
  }

  void SetText(NativeWidget* control, const std::wstring& text) override {
    ::SetWindowTextW(Hwnd(control), text.c_str());
  }
  std::wstring Text(NativeWidget* control) const override { return windows::WindowText(Hwnd(control)); }
  void Show(NativeWidget* control, bool shown) override { ::ShowWindow(Hwnd(control), shown ? SW_SHOWNA : SW_HIDE); }
  bool IsShown(NativeWidget* control) const override { return windows::IsShown(Hwnd(control)); }
  void Enable(NativeWidget* control, bool enabled) override { ::EnableWindow(Hwnd(control), enabled); }
  bool IsEnabled(NativeWidget* control) const override { return ::IsWindowEnabled(Hwnd(control)); }
  void Move(NativeWidget* control, ControlRect rect) override {
    ::MoveWindow(Hwnd(control), rect.x, rect.y, rect.width, rect.height, TRUE);
  }
  ControlRect Place(NativeWidget* control) const override { return windows::ChildRect(Hwnd(control)); }
  void Redraw(NativeWidget* control) override { ::InvalidateRect(Hwnd(control), nullptr, TRUE); }
  void SetProgressRange(NativeWidget* control, int low, int high) override {
    ::SendMessageW(Hwnd(control), PBM_SETRANGE32, static_cast<WPARAM>(low), std::max(low + 1, high));
  }
  void SetProgressPos(NativeWidget* control, int pos) override {
    ::SendMessageW(Hwnd(control), PBM_SETPOS, static_cast<WPARAM>(pos), 0);
  }
  int ProgressPos(NativeWidget* control) const override {
    return static_cast<int>(::SendMessageW(Hwnd(control), PBM_GETPOS, 0, 0));
  }

  NativeWidget* Window() override { return Native(window); }
  void MoveWindow(ControlRect rect) override {
    const RECT outer = OuterFor(window, rect);
    ::SetWindowPos(window, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void ShowWindow(DialogShow how) override {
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
    return {origin.x, origin.y, client.right, client.bottom};
  }
  bool IsWindowShown() const override { return ::IsWindowVisible(window); }
  bool IsMinimized() const override { return ::IsIconic(window); }

  HWND BuildControl(const ControlTemplate& c, HFONT dialogFont) {
    DWORD style = WS_CHILD | (c.visible ? WS_VISIBLE : 0);
    const wchar_t* windowClass = WC_STATICW;
    GdiObject<HBITMAP> picture;
    switch (c.kind) {
      case ControlKind::Static:
        style |= c.wordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP;
        break;
      case ControlKind::Button:
      case ControlKind::ImageButton:
        windowClass = WC_BUTTONW;
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        // Basic form: a button without text shows the first frame of its strip.
        if (c.text.empty() && !c.image.empty()) {
          GdiObject<HBITMAP> strip = windows::DecodePng(c.image, backColor);
          if (strip) picture = FirstFrame(strip.get(), std::max(1, c.imageFrames), c.rect);
          if (picture) style |= BS_BITMAP;
        }
        break;
      case ControlKind::Progress:
        windowClass = PROGRESS_CLASSW;
        break;
      case ControlKind::Image:
        style |= SS_BITMAP;
        picture = windows::DecodePng(c.image, backColor, c.rect.width, c.rect.height);
        break;
      case ControlKind::Placeholder:
        break;
    }
    HWND w = ::CreateWindowExW(0, windowClass, c.text.c_str(), style, c.rect.x, c.rect.y, c.rect.width,
                               c.rect.height, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                               ::GetModuleHandleW(nullptr), nullptr);
    if (!w) return nullptr;
    HFONT font = dialogFont;
    if (!c.fontName.empty() || c.fontPixels > 0 || c.bold || c.underline) {
      // The template's own look for this control, over the dialog's.
      LOGFONTW base{};
      ::GetObjectW(dialogFont, sizeof base, &base);
      fonts.emplace_back(MakeFont(c.fontName, c.fontPixels > 0 ? c.fontPixels : -base.lfHeight, c.bold,
                                  c.underline));
      if (c.fontName.empty() && fonts.back()) {
        LOGFONTW mine{};
        ::GetObjectW(fonts.back().get(), sizeof mine, &mine);
        std::copy(std::begin(base.lfFaceName), std::end(base.lfFaceName), mine.lfFaceName);
        fonts.back().reset(::CreateFontIndirectW(&mine));
      }
      if (fonts.back()) font = fonts.back().get();
    }
    ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (c.textColor != kDefaultColor) textColors[w] = ToColorRef(c.textColor);
    if (c.kind == ControlKind::Static && c.notify) ::SetWindowSubclass(w, ClickableStaticProc, 0, 0);
    if (c.kind == ControlKind::Progress) ::SendMessageW(w, PBM_SETRANGE32, 0, 100);
    if (picture) {
      const UINT message = c.kind == ControlKind::Image ? STM_SETIMAGE : BM_SETIMAGE;
      ::SendMessageW(w, message, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture.get()));
      // A picture static takes the picture's size; the template's place stays.
      ::MoveWindow(w, c.rect.x, c.rect.y, c.rect.width, c.rect.height, FALSE);
      bitmaps.push_back(std::move(picture));
    }
    return w;
  }

  // The normal frame of a strip of button frames, at the button's size.
  static GdiObject<HBITMAP> FirstFrame(HBITMAP strip, int frames, ControlRect size) {
    BITMAP info{};
    if (!::GetObjectW(strip, sizeof info, &info) || size.width <= 0 || size.height <= 0) return nullptr;
    HDC from = ::CreateCompatibleDC(nullptr);
    HDC to = ::CreateCompatibleDC(nullptr);
    GdiObject<HBITMAP> frame(::CreateBitmap(size.width, size.height, 1, 32, nullptr));
    if (from && to && frame) {
      HGDIOBJ oldFrom = ::SelectObject(from, strip);
      HGDIOBJ oldTo = ::SelectObject(to, frame.get());
      ::SetStretchBltMode(to, HALFTONE);
      ::StretchBlt(to, 0, 0, size.width, size.height, from, 0, 0, info.bmWidth / frames, info.bmHeight,
                   SRCCOPY);
      ::SelectObject(from, oldFrom);
      ::SelectObject(to, oldTo);
    }
    if (from) ::DeleteDC(from);
    if (to) ::DeleteDC(to);
    return frame;
  }

  // What the window procedure does for the dialog's own look and drag;
  // true when the message is handled and `result` is its answer.
  bool Handle(std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp, std::intptr_t* result) override {
    switch (msg) {
      case WM_ERASEBKGND: {
        RECT r{};
        ::GetClientRect(window, &r);
        ::FillRect(reinterpret_cast<HDC>(wp), &r, background.get());
        *result = 1;
        return true;
      }
      case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wp);
        auto color = textColors.find(reinterpret_cast<HWND>(lp));
        ::SetTextColor(dc, color == textColors.end() ? textColor : color->second);
        ::SetBkColor(dc, backColor);
        *result = reinterpret_cast<LRESULT>(background.get());
        return true;
      }
      case WM_MOUSEMOVE:
        if (!dragging) return false;
        {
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
        if (::GetCapture() == window) ::ReleaseCapture();
        *result = 0;
        return true;
      case WM_CAPTURECHANGED:
        dragging = false;
        return false;
      default:
        return false;
    }
  }

  void BeginDrag() {
    if (testPressScreen) {
      pressScreen = *testPressScreen;
    } else {
      const DWORD at = ::GetMessagePos();  // where the press that asks for it happened
      pressScreen = {static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    }
    RECT r{};
    ::GetWindowRect(window, &r);
    windowAtPress = {r.left, r.top};
    dragging = true;
    ::SetCapture(window);
  }
};

}  // namespace

std::unique_ptr<DialogWidgets> MakeDialogWidgets(Dialog& dialog, const DialogTemplate& layout) {
  HWND window = NativeWindow(dialog.handle());
  if (!window) return nullptr;
  EnsureCommonControls();
  auto widgets = std::make_unique<WindowsDialogWidgets>();
  widgets->window = window;
  DWORD style = layout.frameless ? WS_POPUP : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  style |= WS_CLIPCHILDREN;
  const DWORD exStyle = layout.toolWindow ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  ::ShowWindow(window, SW_HIDE);
  ::SetWindowLongPtrW(window, GWL_STYLE, style);
  ::SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle);
  ::SetWindowTextW(window, layout.title.c_str());
  const RECT outer = OuterFor(window, layout.rect);
  ::SetWindowPos(window, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE);
  widgets->textColor = ToColorRef(layout.textColor);
  widgets->backColor = ToColorRef(layout.backColor);
  widgets->background.reset(::CreateSolidBrush(widgets->backColor));
  widgets->fonts.push_back(MakeFont(layout.fontName, layout.fontPixels, false, false));
  ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(widgets->fonts.front().get()), FALSE);
  return widgets;
}

}  // namespace dialog_detail

namespace {

dialog_detail::WindowsDialogWidgets* WidgetsOf(const std::unique_ptr<dialog_detail::DialogWidgets>& widgets) {
  return static_cast<dialog_detail::WindowsDialogWidgets*>(widgets.get());
}

}  // namespace

void Dialog::BeginCaptionDrag() {
  if (widgets_) WidgetsOf(widgets_)->BeginDrag();
}

ControlRect Dialog::WorkArea() {
  RECT r{};
  if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return {0, 0, 0, 0};
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void Dialog::ClickItem(int id) {
  HWND w = widgets_ ? dialog_detail::Hwnd(widgets_->Item(id)) : nullptr;
  // A user cannot click what is hidden or disabled.
  if (!w || !windows::IsShown(w) || !::IsWindowEnabled(w)) return;
  const ControlRect r = windows::ChildRect(w);
  const ControlKind kind = widgets_->items.at(id).kind;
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
  if (widgets_) ::ShowWindow(WidgetsOf(widgets_)->window, SW_MINIMIZE);
}

bool Dialog::SaveImage(const std::string& pngPath) const {
  std::string png;
  return widgets_ && windows::CaptureWindowPng(WidgetsOf(widgets_)->window, &png) &&
         WriteFileAtomically(pngPath, png);
}

}  // namespace platform

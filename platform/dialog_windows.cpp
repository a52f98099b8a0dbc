#include "platform/dialog.h"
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

}  // namespace

struct DialogWidgets {
  HWND window = nullptr;  // the message window's own
  std::map<int, HWND> items;
  std::map<int, ControlKind> kinds;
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

  static DialogWidgets* Of(Dialog& d) { return d.widgets_.get(); }

  ~DialogWidgets() {
    // Controls go before the fonts and pictures they draw with.
    for (auto& [id, child] : items) ::DestroyWindow(child);
  }

  HWND Item(int id) const {
    auto it = items.find(id);
    return it == items.end() ? nullptr : it->second;
  }

  // Applies `change` to control `id` on the dialog's thread (now there,
  // queued from elsewhere); false for an unknown id or a dialog not created.
  template <class Change>
  static bool ChangeItem(Dialog& dialog, int id, Change change) {
    DialogWidgets* d = dialog.widgets_.get();
    if (!d || !d->items.count(id)) return false;
    RunOnWindowThread(dialog.handle(), [d, id, change] {
      if (HWND w = d->Item(id)) change(w);
    });
    return true;
  }

  HWND Build(const ControlTemplate& c, HFONT dialogFont) {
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
  bool Handle(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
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

}  // namespace dialog_detail

using dialog_detail::DialogWidgets;

Dialog::Dialog(DialogTemplate layout) : layout_(std::move(layout)) {}

Dialog::~Dialog() {
  // The controls' last messages reach a dialog that no longer has them.
  std::unique_ptr<DialogWidgets> gone = std::move(widgets_);
}

bool Dialog::Create() {
  if (widgets_) return true;
  HWND window = NativeWindow(handle());
  if (!window) return false;
  dialog_detail::EnsureCommonControls();
  auto widgets = std::make_unique<DialogWidgets>();
  widgets->window = window;
  DWORD style = layout_.frameless ? WS_POPUP : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  style |= WS_CLIPCHILDREN;
  const DWORD exStyle = layout_.toolWindow ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  ::ShowWindow(window, SW_HIDE);
  ::SetWindowLongPtrW(window, GWL_STYLE, style);
  ::SetWindowLongPtrW(window, GWL_EXSTYLE, exStyle);
  ::SetWindowTextW(window, layout_.title.c_str());
  const RECT outer = dialog_detail::OuterFor(window, layout_.rect);
  ::SetWindowPos(window, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOACTIVATE);
  widgets->textColor = dialog_detail::ToColorRef(layout_.textColor);
  widgets->backColor = dialog_detail::ToColorRef(layout_.backColor);
  widgets->background.reset(::CreateSolidBrush(widgets->backColor));
  widgets->fonts.push_back(dialog_detail::MakeFont(layout_.fontName, layout_.fontPixels, false, false));
  HFONT font = widgets->fonts.back().get();
  ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const ControlTemplate& c : layout_.controls) {
    HWND child = widgets->Build(c, font);
    if (!child) continue;
    widgets->items[c.id] = child;
    widgets->kinds[c.id] = c.kind;
  }
  widgets_ = std::move(widgets);
  Send(WM_INITDIALOG, 0, 0);
  return true;
}

bool Dialog::SetItemText(int id, const std::wstring& text) {
  return DialogWidgets::ChangeItem(*this, id, [text](HWND w) { ::SetWindowTextW(w, text.c_str()); });
}

bool Dialog::ShowItem(int id, bool shown) {
  return DialogWidgets::ChangeItem(*this, id, [shown](HWND w) { ::ShowWindow(w, shown ? SW_SHOWNA : SW_HIDE); });
}

bool Dialog::MoveItem(int id, ControlRect rect) {
  return DialogWidgets::ChangeItem(*this, id, [rect](HWND w) {
    ::MoveWindow(w, rect.x, rect.y, rect.width, rect.height, TRUE);
  });
}

bool Dialog::EnableItem(int id, bool enabled) {
  return DialogWidgets::ChangeItem(*this, id, [enabled](HWND w) { ::EnableWindow(w, enabled); });
}

bool Dialog::IsProgress(int id) const {
  return widgets_ && widgets_->items.count(id) && widgets_->kinds.at(id) == ControlKind::Progress;
}

bool Dialog::SetProgressRange(int id, int low, int high) {
  if (!IsProgress(id)) return false;
  return DialogWidgets::ChangeItem(*this, id, [low, high](HWND w) {
    ::SendMessageW(w, PBM_SETRANGE32, static_cast<WPARAM>(low), std::max(low + 1, high));
  });
}

bool Dialog::SetProgressPos(int id, int pos) {
  if (!IsProgress(id)) return false;
  return DialogWidgets::ChangeItem(*this, id, [pos](HWND w) {
    ::SendMessageW(w, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
  });
}

bool Dialog::RedrawItem(int id) {
  return DialogWidgets::ChangeItem(*this, id, [](HWND w) { ::InvalidateRect(w, nullptr, TRUE); });
}

void Dialog::Redraw() {
  if (!widgets_) return;
  RunOnWindowThread(handle(), [w = widgets_->window] {
    ::RedrawWindow(w, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
  });
}

std::wstring Dialog::ItemText(int id) const {
  HWND w = widgets_ ? widgets_->Item(id) : nullptr;
  return w ? windows::WindowText(w) : std::wstring();
}

bool Dialog::IsItemShown(int id) const {
  HWND w = widgets_ ? widgets_->Item(id) : nullptr;
  return w && windows::IsShown(w);
}

bool Dialog::IsItemEnabled(int id) const {
  HWND w = widgets_ ? widgets_->Item(id) : nullptr;
  return w && ::IsWindowEnabled(w);
}

ControlRect Dialog::ItemRect(int id) const {
  HWND w = widgets_ ? widgets_->Item(id) : nullptr;
  return w ? windows::ChildRect(w) : ControlRect{};
}

int Dialog::ProgressPos(int id) const {
  if (!IsProgress(id)) return -1;
  return static_cast<int>(::SendMessageW(widgets_->Item(id), PBM_GETPOS, 0, 0));
}

bool Dialog::GetControlRect(int id, ControlRect* rect) const {
  HWND w = widgets_ ? widgets_->Item(id) : nullptr;
  if (!w) return false;
  if (rect) *rect = windows::ChildRect(w);
  return true;
}

bool Dialog::DestroyControl(int id) {
  HWND w = widgets_ ? widgets_->Item(id) : nullptr;
  if (!w) return false;
  widgets_->items.erase(id);
  widgets_->kinds.erase(id);
  widgets_->textColors.erase(w);
  ::DestroyWindow(w);
  return true;
}

NativeWidget* Dialog::ChildParent() {
  return widgets_ ? reinterpret_cast<NativeWidget*>(widgets_->window) : nullptr;
}

bool Dialog::HasItem(int id) const { return widgets_ && widgets_->items.count(id); }

void Dialog::MoveWindow(ControlRect rect) {
  if (!widgets_) {
    layout_.rect = rect;
    return;
  }
  RunOnWindowThread(handle(), [w = widgets_->window, rect] {
    const RECT outer = dialog_detail::OuterFor(w, rect);
    ::SetWindowPos(w, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

void Dialog::ShowWindow(DialogShow how) {
  if (!widgets_) return;
  RunOnWindowThread(handle(), [w = widgets_->window, how] {
    static constexpr int kCommands[] = {SW_HIDE, SW_SHOWNORMAL, SW_MINIMIZE};
    ::ShowWindow(w, kCommands[static_cast<int>(how)]);
  });
}

void Dialog::SetForeground() {
  if (!widgets_) return;
  RunOnWindowThread(handle(), [w = widgets_->window] {
    ::BringWindowToTop(w);
    ::SetForegroundWindow(w);
  });
}

ControlRect Dialog::WindowRect() const {
  if (!widgets_) return layout_.rect;
  RECT client{};
  ::GetClientRect(widgets_->window, &client);
  POINT origin{0, 0};
  ::ClientToScreen(widgets_->window, &origin);
  return {origin.x, origin.y, client.right, client.bottom};
}

bool Dialog::IsWindowShown() const { return widgets_ && ::IsWindowVisible(widgets_->window); }

bool Dialog::IsMinimized() const { return widgets_ && ::IsIconic(widgets_->window); }

void Dialog::BeginCaptionDrag() {
  if (widgets_) widgets_->BeginDrag();
}

ControlRect Dialog::WorkArea() {
  RECT r{};
  if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return {0, 0, 0, 0};
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void Dialog::ClickItem(int id) {
  HWND w = widgets_ ? widgets_->Item(id) : nullptr;
  // A user cannot click what is hidden or disabled.
  if (!w || !windows::IsShown(w) || !::IsWindowEnabled(w)) return;
  const ControlRect r = windows::ChildRect(w);
  const ControlKind kind = widgets_->kinds.at(id);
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
  if (!widgets_) return;
  POINT at{x, y};
  ::ClientToScreen(widgets_->window, &at);
  widgets_->testPressScreen = at;
  ::SendMessageW(widgets_->window, WM_LBUTTONDOWN, MK_LBUTTON, dialog_detail::PointParam(x, y));
  widgets_->testPressScreen.reset();
}

void Dialog::DragMouse(int dx, int dy) {
  if (!widgets_) return;
  HWND w = widgets_->window;
  POINT at{widgets_->pressScreen.x + dx, widgets_->pressScreen.y + dy};
  ::ScreenToClient(w, &at);
  ::SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, dialog_detail::PointParam(at.x, at.y));
  ::SendMessageW(w, WM_LBUTTONUP, 0, dialog_detail::PointParam(at.x, at.y));
}

void Dialog::CloseBySystem() {
  // What the close box does: the system command, turned into WM_CLOSE.
  if (widgets_) ::SendMessageW(widgets_->window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void Dialog::MinimizeBySystem() {
  if (widgets_) ::ShowWindow(widgets_->window, SW_MINIMIZE);
}

bool Dialog::SaveImage(const std::string& pngPath) const {
  std::string png;
  return widgets_ && windows::CaptureWindowPng(widgets_->window, &png) && WriteFileAtomically(pngPath, png);
}

std::intptr_t Dialog::WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (LRESULT handled = 0; widgets_ && widgets_->Handle(msg, wParam, lParam, &handled)) return handled;
  switch (msg) {
    case WM_INITDIALOG:
      return OnInitDialog() ? 1 : 0;
    case WM_COMMAND:
      if (CommandId(wParam) == IDOK) OnOK();
      if (CommandId(wParam) == IDCANCEL) OnCancel();
      return 0;
    case WM_CLOSE:
      // As the default dialog procedure does: closing is the cancel command.
      Send(WM_COMMAND, MakeCommandParam(IDCANCEL, BN_CLICKED), 0);
      return 0;
    case WM_DESTROY:
      if (widgets_) ::ShowWindow(widgets_->window, SW_HIDE);
      return 0;
    default:
      return MessageWindow::WindowProc(msg, wParam, lParam);
  }
}

}  // namespace platform

/*
 * Wraps windows of one privately registered class whose procedure hands each message to a
 * std::function stored in the PlainWindow, plus small helpers for native child controls. The
 * object pointer travels through CreateWindowExW's creation parameter, is stored in GWLP_USERDATA
 * at WM_NCCREATE, and is read back for every later message. The destructor clears that pointer
 * before destroying the window, and WM_NCDESTROY nulls hwnd_, so a window its parent destroyed is
 * not destroyed again.
 */
#include "platform/windows_plain_window.h"

namespace platform::windows {
namespace {

constexpr wchar_t kClassName[] = L"LumitrackPlainWindow";

ATOM RegisterPlainClass(WNDPROC procedure) {
  // Registered once per process by the first call; later calls return the same atom whatever
  // procedure they pass.
  static const ATOM atom = [procedure] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = procedure;
    c.hInstance = ::GetModuleHandleW(nullptr);
    c.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = kClassName;
    return ::RegisterClassExW(&c);
  }();
  return atom;
}

}  // namespace

PlainWindow::PlainWindow(const std::wstring& title, DWORD style, ControlRect rect, Handler handler, HWND parent,
                         int id)
    : handler_(std::move(handler)) {
  RegisterPlainClass(&PlainWindow::Procedure);
  if (parent) style |= WS_CHILD | WS_CLIPCHILDREN;
  // WS_VISIBLE is stripped, so the window always starts hidden.
  hwnd_ = ::CreateWindowExW(0, kClassName, title.c_str(), style & ~WS_VISIBLE, rect.x, rect.y, rect.width,
                            rect.height, parent, parent ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)) : nullptr,
                            ::GetModuleHandleW(nullptr), this);
}

PlainWindow::~PlainWindow() {
  if (!hwnd_) return;
  ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);  // no handler runs during the teardown
  ::DestroyWindow(hwnd_);
}

bool PlainWindow::OnOwnThread() const {
  return ::GetWindowThreadProcessId(hwnd_, nullptr) == ::GetCurrentThreadId();
}

LRESULT CALLBACK PlainWindow::Procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<PlainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<PlainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Marks the window gone before the handler sees its last message.
  if (self && msg == WM_NCDESTROY) self->hwnd_ = nullptr;
  if (self && self->handler_) {
    // A nullopt answer falls through to DefWindowProcW.
    if (std::optional<LRESULT> answer = self->handler_(msg, wParam, lParam)) return *answer;
  }
  return ::DefWindowProcW(window, msg, wParam, lParam);
}

HWND CreateControl(HWND parent, const wchar_t* windowClass, const std::wstring& text, DWORD style,
                   ControlRect rect, int id) {
  HWND control = ::CreateWindowExW(0, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, rect.x, rect.y,
                                   rect.width, rect.height, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr),
                                   nullptr);
  if (control)
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return control;
}

std::wstring WindowText(HWND window) {
  // One extra element for the terminating NUL; the resize then keeps only the characters
  // GetWindowTextW copied, so an empty title gives "".
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

ControlRect ChildRect(HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

bool IsShown(HWND window) { return (::GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

}  // namespace platform::windows

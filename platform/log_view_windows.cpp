/*
 * Win32 back end of LogView. Impl owns a PlainWindow whose message callback forwards to Handle,
 * and CreateControls adds EDIT and BUTTON children with fixed ids. A button click arrives as
 * WM_COMMAND and runs onClicked, and WM_CLOSE hides the window and runs onClosed. Off the window's
 * thread, SetText posts kShowPending at most once, and Handle turns that message into Apply on the
 * window's thread.
 */
#include "platform/log_view.h"

#include <windows.h>


#include "platform/log_view_text.h"
#include "platform/windows_plain_window.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

// The ids come back in LOWORD(wParam) of WM_COMMAND, which is how Handle tells the button's notice
// apart.
constexpr int kEditId = 1, kButtonId = 2;
// Asks the view's thread to show the latest text.
constexpr UINT kShowPending = WM_APP + 1;
// CW_USEDEFAULT lets the system place the window; only the size, 480 by 360, is fixed.
constexpr ControlRect kInitialRect{CW_USEDEFAULT, CW_USEDEFAULT, 480, 360};

// The edit control wants "\r\n"; the log's own line ends are already that.
std::wstring ForDisplay(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '\r' is added before each '\n' that lacks one, so L"a\nb\r\n" becomes L"a\r\nb\r\n"; the i
    // == 0 test keeps text[-1] from being read.
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

// What a user reads: one '\n' per line end, as the other back end shows it.
std::wstring FromDisplay(std::wstring text) {
  // Erasing the '\r' leaves p on the '\n', so the next search starts inside the pair:
  // L"a\r\n\r\nb" becomes L"a\n\nb".
  for (std::size_t p = 0; (p = text.find(L"\r\n", p)) != std::wstring::npos;) text.erase(p, 1);
  return text;
}

}  // namespace

struct LogView::Impl {
  HWND edit = nullptr;  // children of window
  HWND button = nullptr;
  std::function<void()> onClicked;
  std::function<void()> onClosed;

  log_view_detail::PendingText pending;

  windows::PlainWindow window;  // last: its messages reach the members above

  // lParam is dropped because none of the messages handled here use it.
  explicit Impl(const std::wstring& title)
      : window(title, WS_OVERLAPPEDWINDOW, kInitialRect,
               [this](UINT msg, WPARAM wParam, LPARAM) { return Handle(msg, wParam); }) {}

  std::optional<LRESULT> Handle(UINT msg, WPARAM wParam) {
    switch (msg) {
      case WM_COMMAND:
        // Every WM_COMMAND is answered with 0; only BN_CLICKED from the button runs the callback.
        if (LOWORD(wParam) == kButtonId && HIWORD(wParam) == BN_CLICKED && onClicked) onClicked();
        return 0;
      case WM_CLOSE:
        ::ShowWindow(window.hwnd(), SW_HIDE);  // hidden now; the owner decides what else closing means
        if (onClosed) onClosed();
        // The window is not destroyed, so Show(true) can bring it back.
        return 0;
      case kShowPending:
        Apply();
        return 0;
      default:
        return std::nullopt;
    }
  }

  void Apply() {
    const std::wstring text = pending.Take();
    if (!edit) return;
    ::SetWindowTextW(edit, ForDisplay(text).c_str());
    // The mirror gets the text as given, not its display form.
    log_view_detail::MirrorShownText(windows::WideToUtf8(text));
  }
};

LogView::LogView(const std::wstring& title) : impl_(std::make_unique<Impl>(title)) {}

LogView::~LogView() = default;

void LogView::CreateControls(const std::wstring& text, ControlRect textRect, const std::wstring& caption,
                             ControlRect buttonRect) {
  Impl* d = impl_.get();
  // A second call does nothing; a non-null edit marks that controls exist.
  if (d->edit) return;
  d->edit = windows::CreateControl(d->window.hwnd(), L"EDIT", L"",
                                   WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                                   textRect, kEditId);
  d->button = windows::CreateControl(d->window.hwnd(), L"BUTTON", caption, BS_PUSHBUTTON | WS_TABSTOP,
                                     buttonRect, kButtonId);
  // On the creating thread this shows the text and writes the mirror before returning.
  SetText(text);
}

void LogView::DestroyControls() {
  if (impl_->edit) ::DestroyWindow(impl_->edit);
  if (impl_->button) ::DestroyWindow(impl_->button);
  impl_->edit = nullptr;
  impl_->button = nullptr;
}

void LogView::Show(bool shown) { ::ShowWindow(impl_->window.hwnd(), shown ? SW_SHOW : SW_HIDE); }

void LogView::SetText(const std::wstring& text) {
  Impl* d = impl_.get();
  const bool own = d->window.OnOwnThread();
  // True only off the window's thread while no kShowPending is outstanding, so a burst of worker
  // calls posts one message.
  const bool queue = d->pending.Set(text, own);
  if (own) {
    d->Apply();
  } else if (queue) {
    // Posted to the window: a request still queued when it is gone is dropped.
    ::PostMessageW(d->window.hwnd(), kShowPending, 0, 0);
  }
}

void LogView::OnButtonClicked(std::function<void()> callback) { impl_->onClicked = std::move(callback); }

void LogView::OnClosed(std::function<void()> callback) { impl_->onClosed = std::move(callback); }

bool LogView::visible() const { return ::IsWindowVisible(impl_->window.hwnd()); }
bool LogView::hasControls() const { return impl_->edit != nullptr; }
std::wstring LogView::title() const { return windows::WindowText(impl_->window.hwnd()); }

std::wstring LogView::text() const {
  // FromDisplay turns "\r\n" back into '\n', so this answers what the Qt back end answers.
  return impl_->edit ? FromDisplay(windows::WindowText(impl_->edit)) : std::wstring();
}

std::wstring LogView::caption() const {
  return impl_->button ? windows::WindowText(impl_->button) : std::wstring();
}

ControlRect LogView::textRect() const { return impl_->edit ? windows::ChildRect(impl_->edit) : ControlRect{}; }

ControlRect LogView::buttonRect() const {
  return impl_->button ? windows::ChildRect(impl_->button) : ControlRect{};
}

void LogView::ClickButton() {
  // BM_CLICK makes the button send BN_CLICKED to its parent, and SendMessageW waits, so onClicked
  // has run when this returns.
  if (impl_->button) ::SendMessageW(impl_->button, BM_CLICK, 0, 0);
}

// This goes the way a user's close does: default handling of SC_CLOSE sends WM_CLOSE, which Handle
// answers.
void LogView::Close() { ::SendMessageW(impl_->window.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0); }

}  // namespace platform

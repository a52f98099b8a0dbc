#include "platform/html_view.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <map>
#include <optional>

#include "platform/file_io.h"
#include "platform/html_page.h"
#include "platform/windows_plain_window.h"
#include "platform/windows_text.h"

// A plain rendering: the page's text in a read-only rich edit control, links
// underlined; the system's browser control needs a full document host, which
// this view does not need for the local pages it shows.
namespace platform {
namespace {

constexpr COLORREF kLinkColor = RGB(0x1A, 0x4F, 0xB8);
constexpr int kTwipsPerPixel = 15;  // at the 96 dots per inch the pages are written for
// Headings <h1> to <h6> against the body's size, as the other back end has them.
constexpr int kHeadingPercent[] = {200, 150, 120, 100, 80, 70};
// A list item's bullet and its text, per level of nesting.
constexpr int kListIndentPixels = 40, kListMarginPixels = 15, kBulletGapPixels = 10;
constexpr int kHeadingSpaceAfterPixels = 12;
// A page sits in a thin grey frame, a few pixels in from it.
constexpr COLORREF kFrameColor = RGB(0xA0, 0xA0, 0xA0);
constexpr int kFramePixels = 1, kPagePaddingPixels = 4;

// The host's own painting: white, in its frame.
std::optional<LRESULT> PaintFrame(HWND host, UINT msg, WPARAM wp) {
  // Also for a print request: the host's picture is its background.
  if (msg != WM_ERASEBKGND) return std::nullopt;
  HDC dc = reinterpret_cast<HDC>(wp);
  RECT r{};
  ::GetClientRect(host, &r);
  HBRUSH frame = ::CreateSolidBrush(kFrameColor);
  ::FillRect(dc, &r, frame);
  ::DeleteObject(frame);
  ::InflateRect(&r, -kFramePixels, -kFramePixels);
  ::FillRect(dc, &r, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  return 1;
}

HWND ToHwnd(NativeWidget* w) { return reinterpret_cast<HWND>(w); }
NativeWidget* FromHwnd(HWND w) { return reinterpret_cast<NativeWidget*>(w); }

// The rich edit library stays loaded for the process: its class must
// outlive every control made from it.
const wchar_t* RichEditClass() {
  static const bool loaded = ::LoadLibraryW(L"Msftedit.dll") != nullptr;
  return loaded ? MSFTEDIT_CLASS : L"EDIT";
}

// A path made absolute against the working folder, as a file URL.
std::string FileUrlOf(const std::string& path) {
  const std::wstring wide = windows::WidePath(path);
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(n < full.size() ? n : 0);
  return html_page::FileUrl(full.empty() ? path : windows::WideToUtf8(full));
}

// The rich edit control counts a paragraph end as one character, '\r'.
std::wstring ForControl(std::wstring text) {
  for (wchar_t& c : text)
    if (c == L'\n') c = L'\r';
  return text;
}

}  // namespace

struct HtmlView::Impl {
  // The view's own window, a child of the parent's or top-level: it keeps
  // the edit control's notifications from the parent, whose owner would
  // take them for commands.
  std::optional<windows::PlainWindow> host;
  HWND edit = nullptr;  // the host's child; null once it is gone
  int id = 0;
  std::string current;
  html_page::Page page;
  BeforeNavigate beforeNavigate;

  static LRESULT CALLBACK EditProc(HWND w, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<Impl*>(data);
    if (msg == WM_LBUTTONUP) {
      POINTL at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      const LRESULT result = ::DefSubclassProc(w, msg, wp, lp);
      const auto index = static_cast<std::size_t>(::SendMessageW(w, EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&at)));
      if (const html_page::Link* link = self->LinkAt(index)) self->OnLinkActivated(link->href);
      return result;
    }
    if (msg == WM_NCDESTROY) {
      ::RemoveWindowSubclass(w, &Impl::EditProc, 0);
      self->edit = nullptr;
    }
    return ::DefSubclassProc(w, msg, wp, lp);
  }

  const html_page::Link* LinkAt(std::size_t index) const {
    for (const html_page::Link& link : page.links)
      if (index >= link.begin && index < link.end) return &link;
    return nullptr;
  }

  bool Cancelled(const std::string& url, std::uint32_t flags) const {
    return beforeNavigate && beforeNavigate(url, flags);
  }

  void OnLinkActivated(const std::string& href) {
    // Absolute links go to the owner as written; relative ones as the page resolves them.
    const bool absolute = !html_page::Scheme(href).empty();
    const std::string target = absolute ? href : html_page::Resolve(current, href);
    if (Cancelled(target, kNavigateHyperlink)) return;
    Load(target);
  }

  void Load(const std::string& url) {
    const std::string path = html_page::FileUrlPath(url);
    if (!edit || path.empty()) return;  // nothing comes from the network
    const std::string fragment = html_page::Fragment(url);
    if (!fragment.empty() && html_page::WithoutFragment(url) == html_page::WithoutFragment(current)) {
      ScrollTo(fragment);
      return;
    }
    std::string bytes;
    page = ReadWholeFile(path, &bytes) ? html_page::Parse(html_page::Decode(bytes)) : html_page::Page{};
    current = url;
    Show();
    if (!fragment.empty()) ScrollTo(fragment);
  }

  void Select(std::size_t begin, std::size_t end) { ::SendMessageW(edit, EM_SETSEL, begin, end); }
  void SetLook(CHARFORMAT2W look) {
    look.cbSize = sizeof look;
    ::SendMessageW(edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&look));
  }

  // The page's text, then its look over it: the body's font, the bold,
  // italic and heading stretches, list bullets and links.
  void Show() {
    ::SetWindowTextW(edit, ForControl(page.text).c_str());
    CHARFORMAT2W body{};
    body.cbSize = sizeof body;
    ::SendMessageW(edit, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&body));
    if (!page.fontFamily.empty()) {
      body.dwMask |= CFM_FACE;
      wcsncpy_s(body.szFaceName, LF_FACESIZE, page.fontFamily.c_str(), _TRUNCATE);
    }
    if (page.fontPixels > 0) {
      body.dwMask |= CFM_SIZE;
      body.yHeight = page.fontPixels * kTwipsPerPixel;
    }
    Select(0, page.text.size());
    SetLook(body);
    for (const html_page::Emphasis& e : page.emphasis) {
      CHARFORMAT2W look{};
      look.dwMask = CFM_BOLD | CFM_ITALIC;
      look.dwEffects = (e.bold ? CFE_BOLD : 0) | (e.italic ? CFE_ITALIC : 0);
      if (e.heading > 0 && body.yHeight > 0) {
        look.dwMask |= CFM_SIZE;
        look.yHeight = body.yHeight * kHeadingPercent[e.heading - 1] / 100;
      }
      Select(e.begin, e.end);
      SetLook(look);
      if (e.heading > 0) {
        PARAFORMAT2 space{};
        space.cbSize = sizeof space;
        space.dwMask = PFM_SPACEAFTER;
        space.dySpaceAfter = kHeadingSpaceAfterPixels * kTwipsPerPixel;
        ::SendMessageW(edit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&space));
      }
    }
    for (const html_page::ListItem& item : page.items) {
      PARAFORMAT2 bullet{};
      bullet.cbSize = sizeof bullet;
      bullet.dwMask = PFM_NUMBERING | PFM_STARTINDENT | PFM_OFFSET;
      bullet.wNumbering = PFN_BULLET;
      bullet.dxStartIndent =
          (item.depth * kListIndentPixels + kListMarginPixels - kBulletGapPixels) * kTwipsPerPixel;
      bullet.dxOffset = kBulletGapPixels * kTwipsPerPixel;
      Select(item.begin, item.begin);
      ::SendMessageW(edit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&bullet));
    }
    CHARFORMAT2W link{};
    link.dwMask = CFM_UNDERLINE | CFM_COLOR;
    link.dwEffects = CFE_UNDERLINE;
    link.crTextColor = kLinkColor;
    for (const html_page::Link& l : page.links) {
      Select(l.begin, l.end);
      SetLook(link);
    }
    Select(0, 0);
  }

  void ScrollTo(const std::string& anchor) {
    auto it = page.anchors.find(anchor);
    if (it == page.anchors.end()) return;
    // The anchor's line first: put the caret at the end, then back at the anchor.
    ::SendMessageW(edit, EM_SETSEL, page.text.size(), page.text.size());
    ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    ::SendMessageW(edit, EM_SETSEL, it->second, it->second);
    ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  }
};

HtmlView::HtmlView(ControlContainer* parent, ControlRect rect, int id) : impl_(std::make_unique<Impl>()) {
  HWND parentWindow = parent ? ToHwnd(parent->ChildParent()) : nullptr;
  impl_->id = id;
  impl_->host.emplace(L"", (parentWindow ? 0 : WS_OVERLAPPEDWINDOW) | WS_CLIPCHILDREN, rect,
                      [self = impl_.get()](UINT msg, WPARAM wp, LPARAM) {
                        HWND h = self->host ? self->host->hwnd() : nullptr;
                        return h ? PaintFrame(h, msg, wp) : std::nullopt;
                      }, parentWindow, id);
  HWND host = impl_->host->hwnd();
  RECT client{};
  ::GetClientRect(host, &client);
  const int inset = kFramePixels + kPagePaddingPixels;
  impl_->edit = windows::CreateControl(host, RichEditClass(), L"",
                                       WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                                       {inset, inset, client.right - 2 * inset, client.bottom - 2 * inset}, id);
  if (impl_->edit)
    ::SetWindowSubclass(impl_->edit, &Impl::EditProc, 0, reinterpret_cast<DWORD_PTR>(impl_.get()));
  if (parentWindow) ::ShowWindow(host, SW_SHOWNA);
}

HtmlView::~HtmlView() = default;  // the host takes the edit control with it

void HtmlView::OnBeforeNavigate(BeforeNavigate callback) { impl_->beforeNavigate = std::move(callback); }

void HtmlView::Navigate(const std::string& urlOrPath) {
  const std::string url = html_page::Scheme(urlOrPath).empty() ? FileUrlOf(urlOrPath) : urlOrPath;
  if (impl_->Cancelled(urlOrPath, 0)) return;
  impl_->Load(url);
}

int HtmlView::id() const { return impl_->id; }

ControlRect HtmlView::rect() const {
  HWND host = impl_->host->hwnd();
  if (!host) return {};
  if (::GetParent(host)) return windows::ChildRect(host);
  RECT r{};
  ::GetWindowRect(host, &r);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void HtmlView::SetVisible(bool shown) {
  if (HWND host = impl_->host->hwnd()) ::ShowWindow(host, shown ? SW_SHOWNA : SW_HIDE);
}

bool HtmlView::visible() const { return impl_->host->hwnd() && ::IsWindowVisible(impl_->host->hwnd()); }

std::string HtmlView::url() const { return impl_->current; }

std::wstring HtmlView::text() const { return impl_->edit ? impl_->page.text : std::wstring(); }

bool HtmlView::ClickLink(const std::wstring& linkText) {
  HWND edit = impl_->edit;
  if (!edit) return false;
  for (const html_page::Link& link : impl_->page.links) {
    if (impl_->page.text.compare(link.begin, link.end - link.begin, linkText) != 0) continue;
    const std::size_t middle = link.begin + (link.end - link.begin) / 2;
    ::SendMessageW(edit, EM_SETSEL, middle, middle);
    ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    POINTL at{};
    ::SendMessageW(edit, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&at), static_cast<LPARAM>(middle));
    const LPARAM where = MAKELPARAM(at.x + 1, at.y + 1);
    ::SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, where);
    ::SendMessageW(edit, WM_LBUTTONUP, 0, where);
    return true;
  }
  return false;
}

struct StaticControlWindow::Impl {
  windows::PlainWindow window;
  std::map<int, HWND> statics;  // children of window

  Impl(int width, int height) : window(L"", WS_OVERLAPPEDWINDOW, {CW_USEDEFAULT, CW_USEDEFAULT, width, height}, nullptr) {}
};

StaticControlWindow::StaticControlWindow(int width, int height) : impl_(std::make_unique<Impl>(width, height)) {}

StaticControlWindow::~StaticControlWindow() = default;

void StaticControlWindow::AddStatic(int id, ControlRect rect, const std::wstring& text) {
  DestroyControl(id);
  if (HWND label = windows::CreateControl(impl_->window.hwnd(), L"STATIC", text, SS_LEFT, rect, id))
    impl_->statics[id] = label;
}

void StaticControlWindow::Show(bool shown) { ::ShowWindow(impl_->window.hwnd(), shown ? SW_SHOW : SW_HIDE); }

bool StaticControlWindow::GetControlRect(int id, ControlRect* rect) const {
  auto it = impl_->statics.find(id);
  if (it == impl_->statics.end()) return false;
  if (rect) *rect = windows::ChildRect(it->second);
  return true;
}

bool StaticControlWindow::DestroyControl(int id) {
  auto it = impl_->statics.find(id);
  if (it == impl_->statics.end()) return false;
  ::DestroyWindow(it->second);
  impl_->statics.erase(it);
  return true;
}

NativeWidget* StaticControlWindow::ChildParent() { return FromHwnd(impl_->window.hwnd()); }

}  // namespace platform

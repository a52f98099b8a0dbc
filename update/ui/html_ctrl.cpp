/*
 * Wraps a platform page view in place of a dialog's static control and sorts each navigation its
 * page starts. The view reports navigations in UTF-8; the callback converts them to the system
 * code page before OnBeforeNavigate decides. "app:" commands always cancel and go through OnAppCmd
 * to the link handler. Download, preview and controller links go to the handler, whose non-zero
 * answer cancels. Everything else navigates. Navigate does nothing until CreateFromStatic has
 * built the view.
 */
#include "update/ui/html_ctrl.h"

#include "base/codepage.h"
#include "common/text/ascii.h"

namespace update {
namespace {

constexpr std::string_view kAppPrefix = "app:";
constexpr std::string_view kPicturePrefix = "pic_";
// Links that go to the link handler whoever started them; compared with case.
constexpr std::string_view kAlwaysHandled[] = {"Action=download", "Action=Download",
                                               "Controller.ashx", "Action=preview"};
// Links that go to the link handler when the user clicked them.
constexpr std::string_view kClickedDownload = "action=down";

}  // namespace

int CHtmlCtrl::CreateFromStatic(int id, platform::ControlContainer* parent) {
  platform::ControlRect rect{};
  if (!parent || !parent->GetControlRect(id, &rect)) return 0;
  parent->DestroyControl(id);
  parent_ = parent;
  view_ = std::make_unique<platform::HtmlView>(parent, rect, id);
  view_->OnBeforeNavigate([this](const std::string& utf8, std::uint32_t flags) {
    return OnBeforeNavigate(codepage::Utf8ToAcp(utf8), flags);
  });
  return 1;
}

void CHtmlCtrl::Navigate(const std::string& url) {
  if (view_) view_->Navigate(url);
}

bool CHtmlCtrl::OnBeforeNavigate(const std::string& url, std::uint32_t flags) {
  // The prefix ignores case, so "APP:" and "App:" match. OnAppCmd's result is ignored, so these
  // navigations are cancelled even with no handler.
  if (str::StartsWithIgnoreAsciiCase(url, kAppPrefix)) {
    OnAppCmd(url.substr(kAppPrefix.size()));
    return true;
  }
  // Flags must equal kNavigateHyperlink exactly, so a hyperlink flag with another bit set (0x40 |
  // 0x2 in the test) does not count as a click.
  bool handled = url.find(kClickedDownload) != std::string::npos &&
                 flags == platform::kNavigateHyperlink;
  for (std::string_view text : kAlwaysHandled) handled = handled || url.find(text) != std::string::npos;
  if (!handled) return false;
  return CallLinkHandler(url) != 0;
}

int CHtmlCtrl::OnAppCmd(const std::string& command) {
  if (str::StartsWithIgnoreAsciiCase(command, kPicturePrefix))
    return CallLinkHandler(command.substr(kPicturePrefix.size()));
  return CallLinkHandler(command);
}

int CHtmlCtrl::CallLinkHandler(const std::string& url) {
  // Without a handler the answer is 0, which lets a handled link navigate as usual.
  return linkHandler_ ? linkHandler_(parent_, url) : 0;
}

}  // namespace update

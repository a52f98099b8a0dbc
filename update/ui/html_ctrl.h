#pragma once
// The change-log view: a page view that takes the place of a placeholder
// control of a dialog and sorts the navigations its page starts. Application
// commands ("app:...") and download or preview links go to the owner's link
// handler; everything else navigates as usual.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/html_view.h"

namespace update {

// The placeholder of the change-log view in the update window.
inline constexpr int IDC_CHANGE_LOG = 1014;

// The change-log page view over its placeholder.
class CHtmlCtrl {
 public:
  // Gets the parent window and a URL (system code page); its answer says
  // whether the navigation is cancelled (non-zero) or goes on.
  using LinkHandler = std::function<int(platform::ControlContainer* parent, const std::string& url)>;

  CHtmlCtrl() = default;
  virtual ~CHtmlCtrl() = default;
  CHtmlCtrl(const CHtmlCtrl&) = delete;
  CHtmlCtrl& operator=(const CHtmlCtrl&) = delete;

  // Replaces the parent's static control `id` by the view, in its rectangle
  // and with its id. 0 when the parent has no such control.
  int CreateFromStatic(int id, platform::ControlContainer* parent);

  void SetLinkHandler(LinkHandler handler) { linkHandler_ = std::move(handler); }

  // Shows a local page (a path or file URL, UTF-8).
  void Navigate(const std::string& url);

  // The before-navigate hook: true cancels. `url` in the system code page.
  virtual bool OnBeforeNavigate(const std::string& url, std::uint32_t flags);
  // An "app:" command: "pic_" dropped, the rest to the link handler.
  virtual int OnAppCmd(const std::string& command);

  platform::HtmlView* view() { return view_.get(); }

 private:
  int CallLinkHandler(const std::string& url);

  platform::ControlContainer* parent_ = nullptr;
  LinkHandler linkHandler_;
  std::unique_ptr<platform::HtmlView> view_;
};

}  // namespace update

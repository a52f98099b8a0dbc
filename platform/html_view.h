#pragma once
// A page view for local HTML, the embedded browser of a dialog. It shows a
// page without running any script and fetches nothing from the network: only
// local files (the page and its images) are read. Every navigation, asked by
// the owner or by a link the user clicks, first goes to the owner's
// before-navigate callback, which may cancel it. A navigation that goes on
// loads a local page; a remote one leaves the page as it is.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/log_view.h"  // ControlRect

namespace platform {

// The layer's widget type, opaque above it.
struct NativeWidget;

// A window that holds child controls by id, as a dialog does; what a control
// needs of a dialog to take the place of a placeholder.
class ControlContainer {
 public:
  virtual ~ControlContainer() = default;
  // The control's rectangle in the container's client coordinates; false
  // when the container has no control with that id.
  virtual bool GetControlRect(int id, ControlRect* rect) const = 0;
  virtual bool DestroyControl(int id) = 0;
  // Where new child controls go.
  virtual NativeWidget* ChildParent() = 0;
};

// The navigation flag of a link the user clicked.
inline constexpr std::uint32_t kNavigateHyperlink = 64;

class HtmlView {
 public:
  // Answers true to cancel. `url` is UTF-8: a page's link as an absolute URL,
  // or what Navigate was given.
  using BeforeNavigate = std::function<bool(const std::string& url, std::uint32_t flags)>;

  // A child control of `parent` in `rect` (visible), or a top-level window of
  // that size when `parent` is null. On the user-interface thread.
  HtmlView(ControlContainer* parent, ControlRect rect, int id);
  ~HtmlView();
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  void OnBeforeNavigate(BeforeNavigate callback);

  // A local path or file URL shows that page; flags 0 reach the callback.
  void Navigate(const std::string& urlOrPath);

  void SetVisible(bool shown);

  int id() const;
  ControlRect rect() const;
  bool visible() const;
  // What a user sees and does; for tests.
  std::string url() const;      // the page shown ("" before the first)
  std::wstring text() const;    // its text without markup
  // Clicks, as a user's mouse does, the first link whose text this is; false
  // when the page has no such link.
  bool ClickLink(const std::wstring& linkText);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A plain top-level window with static controls by id: a container for views
// outside a dialog (tests, tools).
class StaticControlWindow : public ControlContainer {
 public:
  StaticControlWindow(int width, int height);
  ~StaticControlWindow() override;
  StaticControlWindow(const StaticControlWindow&) = delete;
  StaticControlWindow& operator=(const StaticControlWindow&) = delete;

  void AddStatic(int id, ControlRect rect, const std::wstring& text);
  void Show(bool shown);

  bool GetControlRect(int id, ControlRect* rect) const override;
  bool DestroyControl(int id) override;
  NativeWidget* ChildParent() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

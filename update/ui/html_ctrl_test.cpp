/*
 * Tests the navigation filter by calling OnBeforeNavigate directly on controls that have no view,
 * and tests the view's creation over the fixture's placeholder. In the table test, each case gets
 * a fresh control whose handler records the URL it received and answers with the case's value.
 * Both the cancel decision and what was handed over are compared.
 */
#include "update/ui/html_ctrl.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/codepage.h"
#include "platform/testing/eventually.h"
#include "platform/testing/window_test_support.h"
#include "update/base/testing/log_capture.h"
#include "update/ui/change_log_links.h"
#include "update/ui/testing/change_log_view_fixture.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using platform::testing::PumpUntil;
using testing::ChangeLogView;

TEST(HtmlCtrlFilter, SortsNavigationsAsTheUpdateWindowNeeds) {
  struct Case {
    const char* url;
    std::uint32_t flags;
    int handlerAnswer;
    bool cancelled;
    std::optional<std::string> handed;  // what the link handler got, if called
  } cases[] = {
      {"APP:pic_photo.png", 0, 0, true, "photo.png"},
      {"App:PIC_x", 0, 0, true, "x"},
      {"app:refresh", 0, 0, true, "refresh"},
      {"xapp:refresh", 0, 1, false, std::nullopt},
      {"http://h/get?action=down&id=1", 0, 1, false, std::nullopt},
      {"http://h/get?action=down&id=1", 64, 1, true, "http://h/get?action=down&id=1"},
      {"http://h/get?action=down&id=1", 64, 0, false, "http://h/get?action=down&id=1"},
      {"http://h/get?action=down&id=1", 0x40 | 0x2, 1, false, std::nullopt},
      {"http://h/a?action=Download", 64, 1, false, std::nullopt},
      {"http://h/a?Action=Download", 0, 1, true, "http://h/a?Action=Download"},
      {"http://h/a?Action=download", 0, 1, true, "http://h/a?Action=download"},
      {"http://h/upgrade/Controller.ashx?x=1", 0, 1, true, "http://h/upgrade/Controller.ashx?x=1"},
      {"http://h/upgrade/controller.ashx?x=1", 0, 1, false, std::nullopt},
      {"http://h/a?Action=preview&id=2", 0, 0, false, "http://h/a?Action=preview&id=2"},
      {"http://h/a?action=preview", 64, 1, false, std::nullopt},
      {"file:///tmp/UpdateLog.html", 0, 1, false, std::nullopt},
  };
  // Reading the table: "xapp:refresh" is no command, since the prefix must start the URL.
  // "action=down" is handed over with flags 64 but not with 0 or 0x42. "action=Download" and
  // "controller.ashx" miss the case-sensitive list. A preview whose handler answers 0 is handed
  // over yet still navigates.
  for (const Case& c : cases) {
    CHtmlCtrl ctrl;
    std::optional<std::string> handed;
    ctrl.SetLinkHandler([&](platform::ControlContainer*, const std::string& url) {
      handed = url;
      return c.handlerAnswer;
    });
    EXPECT_EQ(ctrl.OnBeforeNavigate(c.url, c.flags), c.cancelled) << c.url << " flags " << c.flags;
    EXPECT_EQ(handed, c.handed) << c.url << " flags " << c.flags;
  }
}

// With no handler, an app command is still cancelled because OnBeforeNavigate returns true before
// asking anyone, while a download link gets 0 and goes on.
TEST(HtmlCtrlFilter, WithoutALinkHandlerHandledLinksStillNavigateAndAppCommandsDoNot) {
  CHtmlCtrl ctrl;
  EXPECT_TRUE(ctrl.OnBeforeNavigate("app:pic_a", 0));
  EXPECT_FALSE(ctrl.OnBeforeNavigate("http://h/a?Action=Download", 0));
}

TEST_F(ChangeLogView, TakesThePlaceholdersPlaceAndShowsThePageWithoutItsScript) {
  CHtmlCtrl absent;
  // An id the window does not hold gives 0 and leaves that control without a view.
  EXPECT_EQ(absent.CreateFromStatic(IDC_CHANGE_LOG + 1, &window_), 0);

  CHtmlCtrl ctrl;
  ASSERT_EQ(ctrl.CreateFromStatic(IDC_CHANGE_LOG, &window_), 1);
  // GetControlRect failing for the id shows the static was destroyed before the view took over its
  // id.
  EXPECT_FALSE(window_.GetControlRect(IDC_CHANGE_LOG, nullptr));  // the static is gone
  const platform::ControlRect r = ctrl.view()->rect();
  // These are the fixture's placeholder rectangle, carried over unchanged.
  EXPECT_EQ(std::make_tuple(r.x, r.y, r.width, r.height), std::make_tuple(10, 20, 400, 300));
  EXPECT_EQ(ctrl.view()->id(), IDC_CHANGE_LOG);
  EXPECT_TRUE(ctrl.view()->visible());

  const fs::path page = dir_ / "UpdateLog.html";
  // The paragraph is encoded with code page 936 to match the page's gbk charset, so finding it
  // again checks the decoding. The script's output and its source must both be absent.
  testing::WriteFileText(page.string(),
                         "<html><head><meta charset=\"gbk\"></head><body><h1>3.1.0.0</h1>"
                         "<p>" + codepage::FromWide(936, L"修复了连接问题") + "</p>"
                         "<script>document.write('SCRIPT RAN')</script></body></html>");
  ctrl.Navigate(page.string());
  const std::wstring text = ctrl.view()->text();
  EXPECT_NE(text.find(L"3.1.0.0"), std::wstring::npos) << codepage::WideToUtf8(text);
  EXPECT_NE(text.find(L"修复了连接问题"), std::wstring::npos);
  EXPECT_EQ(text.find(L"SCRIPT RAN"), std::wstring::npos);
  EXPECT_EQ(text.find(L"document.write"), std::wstring::npos);
}
}  // namespace
}  // namespace update

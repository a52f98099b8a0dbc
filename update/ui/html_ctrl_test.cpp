#include "platform/testing/environment.h"
#include "update/ui/html_ctrl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/codepage.h"
#include "platform/testing/eventually.h"
#include "platform/testing/window_test_support.h"
#include "update/base/update_log_capture.h"
#include "update/ui/change_log_links.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using platform::testing::PumpUntil;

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

TEST(HtmlCtrlFilter, WithoutALinkHandlerHandledLinksStillNavigateAndAppCommandsDoNot) {
  CHtmlCtrl ctrl;
  EXPECT_TRUE(ctrl.OnBeforeNavigate("app:pic_a", 0));
  EXPECT_FALSE(ctrl.OnBeforeNavigate("http://h/a?Action=Download", 0));
}

class ChangeLogView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::testing::EnsureApplication(); }

  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lt_changelog_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    // The desktop's opener is played by a script that records its arguments.
    record_ = dir_ / "opened.txt";
    const fs::path opener = dir_ / "bin" / "xdg-open";
    testing::WriteFileText(opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record_.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    savedPath_ = std::getenv("PATH");
    platform::testing::SetEnvironment("PATH", ((dir_ / "bin").string() + ":" + savedPath_));

    window_.AddStatic(IDC_CHANGE_LOG, {10, 20, 400, 300}, L"placeholder");
    window_.Show(true);
  }
  void TearDown() override {
    platform::testing::SetEnvironment("PATH", savedPath_);
    fs::remove_all(dir_);
  }

  std::string Opened() const { return platform::testing::ReadFileBytes(record_.string()); }

  fs::path dir_;
  fs::path record_;
  std::string savedPath_;
  platform::StaticControlWindow window_{500, 400};
};

TEST_F(ChangeLogView, TakesThePlaceholdersPlaceAndShowsThePageWithoutItsScript) {
  CHtmlCtrl absent;
  EXPECT_EQ(absent.CreateFromStatic(IDC_CHANGE_LOG + 1, &window_), 0);

  CHtmlCtrl ctrl;
  ASSERT_EQ(ctrl.CreateFromStatic(IDC_CHANGE_LOG, &window_), 1);
  EXPECT_FALSE(window_.GetControlRect(IDC_CHANGE_LOG, nullptr));  // the static is gone
  const platform::ControlRect r = ctrl.view()->rect();
  EXPECT_EQ(std::make_tuple(r.x, r.y, r.width, r.height), std::make_tuple(10, 20, 400, 300));
  EXPECT_EQ(ctrl.view()->id(), IDC_CHANGE_LOG);
  EXPECT_TRUE(ctrl.view()->visible());

  const fs::path page = dir_ / "UpdateLog.html";
  testing::WriteFileText(page,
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

TEST_F(ChangeLogView, ClickedLinksReachTheBrowserOnlyWhenTheyAreDownloadsOrPreviews) {
  CHtmlCtrl ctrl;
  ASSERT_EQ(ctrl.CreateFromStatic(IDC_CHANGE_LOG, &window_), 1);
  ctrl.SetLinkHandler(&OpenChangeLogLink);
  testing::WriteFileText(dir_ / "next.html", "<p>second page</p>");
  const fs::path page = dir_ / "UpdateLog.html";
  testing::WriteFileText(page,
                         "<p><a href=\"http://h.test/page\">plain</a></p>"
                         "<p><a href=\"APP:pic_shot.png\">picture</a></p>"
                         "<p><a href=\"file:///bin/sh?Action=download\">local</a></p>"
                         "<p><a href=\"http://h.test/get?action=down&amp;id=7\">download</a></p>"
                         "<p><a href=\"http://h.test/x?Action=preview\">preview</a></p>"
                         "<p><a href=\"next.html\">next</a></p>");
  ctrl.Navigate(page.string());

  // Neither a plain web page, nor a picture command, nor a local file opens.
  ASSERT_TRUE(ctrl.view()->ClickLink(L"plain"));
  ASSERT_TRUE(ctrl.view()->ClickLink(L"picture"));
  ASSERT_TRUE(ctrl.view()->ClickLink(L"local"));
  ASSERT_TRUE(ctrl.view()->ClickLink(L"download"));
  ASSERT_TRUE(platform::testing::Eventually([&] { return !Opened().empty(); }))
      << codepage::WideToUtf8(ctrl.view()->text()) << " at " << ctrl.view()->url();
  EXPECT_EQ(Opened(), "http://h.test/get?action=down&id=7\n");

  ASSERT_TRUE(ctrl.view()->ClickLink(L"preview"));
  ASSERT_TRUE(platform::testing::Eventually(
      [&] { return Opened().find("preview") != std::string::npos; }));
  EXPECT_EQ(Opened(), "http://h.test/get?action=down&id=7\nhttp://h.test/x?Action=preview\n");
  EXPECT_EQ(ctrl.view()->url(), "file://" + page.string());  // handled links leave the page as it is

  // A link the filter lets through navigates within the view.
  ASSERT_TRUE(ctrl.view()->ClickLink(L"next"));
  EXPECT_NE(ctrl.view()->text().find(L"second page"), std::wstring::npos);
  EXPECT_FALSE(ctrl.view()->ClickLink(L"plain"));
}

}  // namespace
}  // namespace update

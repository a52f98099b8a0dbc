// Links clicked in the change-log view reach the desktop's opener, which a
// script found on PATH plays here.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/codepage.h"
#include "platform/testing/environment.h"
#include "platform/testing/eventually.h"
#include "platform/testing/files.h"
#include "update/base/testing/log_capture.h"
#include "update/ui/change_log_links.h"
#include "update/ui/testing/change_log_view_fixture.h"

namespace update {
namespace {

namespace fs = std::filesystem;

class ChangeLogLinks : public testing::ChangeLogView {
 protected:
  void SetUp() override {
    ChangeLogView::SetUp();
    fs::create_directories(dir_ / "bin");
    // The desktop's opener is played by a script that records its arguments.
    const fs::path opener = dir_ / "bin" / "xdg-open";
    testing::WriteFileText(opener, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record_.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    path_.emplace("PATH", (dir_ / "bin").string() + ":" + platform::testing::GetEnvironment("PATH").value_or(""));
  }

  std::string Opened() const { return platform::testing::ReadFile(record_.string()); }

  const fs::path record_ = dir_ / "opened.txt";
  std::optional<platform::testing::ScopedEnvironment> path_;
};

TEST_F(ChangeLogLinks, ClickedLinksReachTheBrowserOnlyWhenTheyAreDownloadsOrPreviews) {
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

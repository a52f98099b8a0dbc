/*
 * Tests HtmlView on temporary local pages: every navigation is offered to the owner's callback
 * first, only local pages load, and a view can take over the place and id of a container's
 * placeholder. The fixture writes pages into a fresh temporary folder and builds the file URLs the
 * view reports for them.
 */
#include "platform/html_view.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/window_test_support.h"

namespace platform {
namespace {

class HtmlViewTest : public ::testing::Test {
 protected:
  // Created once for the suite, before any view is made.
  static void SetUpTestSuite() { testing::EnsureApplication(); }

  std::string Write(const std::string& name, const std::string& html) {
    const std::string path = (folder_.path() / name).string();
    EXPECT_TRUE(WriteFileAtomically(path, html));
    return path;
  }
  // The file URL a page of the folder is shown under.
  std::string UrlOf(const std::string& name) {
    std::string path = (folder_.path() / name).generic_string();
    return "file://" + std::string(path[0] == '/' ? "" : "/") + path;
  }

  testing::TempFolder folder_{"lt-html-view"};
};

TEST_F(HtmlViewTest, LinksGoToTheOwnerFirstAndOnlyLocalPagesLoad) {
  const std::string first = Write("first.html",
                                  "<html><body><p>first page</p><p><a href=\"second.html\">next</a> "
                                  "<a href=\"http://127.0.0.1:9/remote.html\">remote</a></p></body></html>");
  Write("second.html", "<html><body><p>second page</p><a href=\"first.html\">back</a></body></html>");

  std::vector<std::pair<std::string, std::uint32_t>> asked;
  bool cancel = false;
  // With no container, the view is a top-level window with id 5.
  HtmlView view(nullptr, {0, 0, 400, 300}, 5);
  view.SetVisible(true);  // laid out as a user would see it
  view.OnBeforeNavigate([&](const std::string& url, std::uint32_t flags) {
    asked.emplace_back(url, flags);
    return cancel;
  });
  EXPECT_EQ(view.id(), 5);
  EXPECT_EQ(view.url(), "");

  view.Navigate(first);
  ASSERT_EQ(asked.size(), 1u);
  // Navigate hands the owner the path as given, with flags 0.
  EXPECT_EQ(asked[0], std::make_pair(first, 0u));  // as given, not as a link
  EXPECT_EQ(view.url(), UrlOf("first.html"));
  EXPECT_NE(view.text().find(L"first page"), std::wstring::npos);

  // An absolute link reaches the owner as written; a remote page never loads.
  ASSERT_TRUE(view.ClickLink(L"remote"));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], std::make_pair(std::string("http://127.0.0.1:9/remote.html"), kNavigateHyperlink));
  // The owner allowed the remote link, but it is not a local file, so the page stays.
  EXPECT_EQ(view.url(), UrlOf("first.html"));

  // A cancelled navigation leaves the page as it is.
  cancel = true;
  ASSERT_TRUE(view.ClickLink(L"next"));
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2], std::make_pair(UrlOf("second.html"), kNavigateHyperlink));
  EXPECT_EQ(view.url(), UrlOf("first.html"));

  cancel = false;
  ASSERT_TRUE(view.ClickLink(L"next"));
  EXPECT_EQ(view.url(), UrlOf("second.html"));
  EXPECT_NE(view.text().find(L"second page"), std::wstring::npos);
  // The second page has only a "back" link.
  EXPECT_FALSE(view.ClickLink(L"next"));  // not on this page
}

TEST_F(HtmlViewTest, TakesThePlaceOfAContainersControl) {
  StaticControlWindow window(300, 200);
  window.AddStatic(9, {10, 20, 200, 100}, L"placeholder");
  ControlRect place{};
  ASSERT_TRUE(window.GetControlRect(9, &place));
  EXPECT_EQ(place, (ControlRect{10, 20, 200, 100}));
  // The placeholder is gone, so the view can take its rectangle and its id.
  ASSERT_TRUE(window.DestroyControl(9));
  EXPECT_FALSE(window.GetControlRect(9, nullptr));

  HtmlView view(&window, place, 9);
  EXPECT_EQ(view.rect(), place);
  window.Show(true);
  // The view was shown when it was created inside a container, so it becomes visible with the
  // window.
  EXPECT_TRUE(view.visible());
  view.SetVisible(false);
  EXPECT_FALSE(view.visible());
  window.Show(false);
}

}  // namespace
}  // namespace platform

// The whole update on a Chinese desktop: code page GBK (pinned on Linux;
// under Wine the system's own, 936, from the Chinese locale ctest gives the
// cases), the machine and the suite in folders with Chinese names, and a documents
// folder with a Chinese name taken from the registry or from the product
// configuration. Every path the run makes must be the folder the user sees,
// spelt in UTF-8, while the log stays in GBK.
#include <filesystem>

#include "common/text/utf8.h"
#include "platform/file_io.h"
#include "platform/path_rules.h"
#include "platform/registry.h"
#include "update/app/testing/update_flow_fixture.h"

namespace update::testing {
namespace {

constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

enum class DocumentsFrom { Registry, ProductConfiguration };

class ChineseDesktopTest : public UpdateFlowTest, public ::testing::WithParamInterface<DocumentsFrom> {
 protected:
  ChineseDesktopTest() {
    suiteFolder_ = "卓越助手";
    // The whole machine lies in a folder with a Chinese name, as the temp and
    // application-data folders of a Chinese user's profile do.
    rootName_ = "用户";
  }

  void SetUp() override {
#ifdef _WIN32
    ASSERT_EQ(codepage::SystemName(), "CP936")
        << "Wine takes the system code page from the locale: run under LC_ALL=zh_CN.UTF-8 "
           "(Debian package locales-all)";
#else
    ASSERT_EQ(codepage::SystemName(), "GBK");
#endif
    ASSERT_NO_FATAL_FAILURE(UpdateFlowTest::SetUp());
    fs::create_directories(platform::FsPath(root_ + "/drives/c"));
    if (GetParam() == DocumentsFrom::Registry) {
      user_ = "张伟";
      documents_ = root_ + "/drives/c/Users/张伟/Documents/";
      namespace reg = platform::registry;
      ASSERT_TRUE(reg::CreateKey(reg::Hive::CurrentUser, kShellFolders));
      ASSERT_TRUE(reg::WriteString(reg::Hive::CurrentUser, kShellFolders, "Personal", "C:\\Users\\张伟\\Documents"));
    } else {
      user_ = "李娜";
      documents_ = root_ + "/drives/c/Users/李娜/我的文档/";
      // The configured path is UTF-8, whatever the code page.
      ASSERT_TRUE(ini::WriteString(profile_.productConfigFile, "Pop", "DocumentPath", "C:\\\\Users\\\\李娜\\\\我的文档"));
    }
    profile_ = BuildProductProfile(install_);
  }

  // Names the run made that are not UTF-8, or that hold the replacement
  // character a failed conversion leaves.
  std::vector<std::string> BadNames() const {
    std::vector<std::string> bad;
    for (const auto& entry : fs::recursive_directory_iterator(platform::FsPath(root_))) {
      const std::string name = platform::PathText(entry.path().filename());
      if (!str::IsValidUtf8(name) || name.find("\xEF\xBF\xBD") != std::string::npos) bad.push_back(name);
    }
    return bad;
  }

  std::string user_, documents_;
#ifdef _WIN32
  // Every program of the run (the test, the updater, the suite, the server)
  // takes the system's code page, not a pinned one.
  platform::testing::ScopedEnvironment systemCodePage_{"LUMITRACK_CODEPAGE", std::nullopt};
#endif
};

TEST_P(ChineseDesktopTest, TheUpdateInstallsAndKeepsItsFilesInTheDocumentsFolderTheUserSees) {
  EXPECT_EQ(profile_.updateFolder, documents_ + "Zu ZE Zivud/Update/");
  Publish();
  Marker("updateNow.txt");
  // An argument in Chinese: the log keeps it in its code page like every
  // other text.
  EXPECT_EQ(Run({"/test", "/来自:桌面"}), 1u);

  // The download folder lay in the documents folder; a whole run takes the
  // update folder away at its end.
  EXPECT_TRUE(LoggedInOrder({Acp("启动参数：/test /来自:桌面"), Acp("我的文档位置:" + documents_), Acp("进入下载"), Acp("下载完成"),
                             Acp("更新完成，进入收尾逻辑"),
                             Acp("删除下载文件成功:" + documents_ + "Zu ZE Zivud/Update/temp")}));
  EXPECT_TRUE(SetupRan());
  const std::string feedback = Feedback();
  EXPECT_NE(feedback.find("Update Success"), std::string::npos) << feedback;
  EXPECT_EQ(feedback.find("Error"), std::string::npos) << feedback;
  // The report names the suite's folder; the wire is UTF-8.
  EXPECT_NE(feedback.find("/Program Files/卓越助手/,CopyFileExitCode="), std::string::npos) << feedback;

  EXPECT_TRUE(platform::DirectoryExists(documents_ + "Zu ZE Zivud"));
  EXPECT_EQ(BadNames(), std::vector<std::string>{});

  // The log's texts are GBK: the user's name appears in its GBK bytes and
  // never in UTF-8.
  std::string log;
  ASSERT_TRUE(platform::ReadWholeFile(install_ + "Logs/update.txt", &log));
  EXPECT_NE(log.find(Acp(user_)), std::string::npos);
  EXPECT_EQ(log.find(user_), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Documents, ChineseDesktopTest,
                         ::testing::Values(DocumentsFrom::Registry, DocumentsFrom::ProductConfiguration),
                         [](const auto& param) {
                           return param.param == DocumentsFrom::Registry ? std::string("FromTheRegistry")
                                                                        : std::string("FromTheProductConfiguration");
                         });

}  // namespace
}  // namespace update::testing

/*
 * Tests ReadDocumentPathFromRegistry, and the documents folder a built profile takes from it,
 * against registry hives loaded from .reg fixture files under the test root. Each test starts from
 * the fixtures, changes one value through the registry layer, and then checks two results: the
 * Windows-form string the read returns and the local, '/'-terminated folder BuildProductProfile
 * derives from it. ProfileList values are written through the 64-bit view, the same key the read
 * opens.
 */
#include "update/profile/document_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/drives.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "update/profile/product_profile.h"
#include "update/profile/profile_test_support.h"

namespace update {
namespace {

namespace reg = platform::registry;
using ::testing::ElementsAre;
using testing::LogCapture;
using testing::ProfileTest;

constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr char kProfileList[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
constexpr char kLoggedOn[] = "S-1-5-21-1004336348-1177238915-682003330-1002";

// The user's hive names the documents folder "%USERPROFILE%\Documents"; the
// machine's ProfileList has a system account, a logged-off user, the logged-on
// user "%SystemDrive%\Users\小明" and another loaded profile after it.
class RegistryDocumentPath : public ProfileTest {
 protected:
  void SetUp() override {
    ProfileTest::SetUp();
    reg::SetWow64ForTests(true);  // ProfileList must be read outside Wow6432Node all the same
    // The hives are files under the test root that the registry layer reads, so rewriting them
    // here resets every value a previous test changed.
    WriteRootFile("registry/HKLM.reg", Fixture("profile_list_hklm.reg"));
    WriteRootFile("registry/HKCU.reg", Fixture("user_shell_hkcu.reg"));
  }
  void TearDown() override {
    // Resetting the override to nullopt keeps later tests in the process from still running as a
    // 32-bit process on a 64-bit system.
    reg::SetWow64ForTests(std::nullopt);
    ProfileTest::TearDown();
  }
  static std::string Fixture(const std::string& name) {
    return testing::ReadFile(std::string(PROFILE_TESTDATA) + "/" + name);
  }
};

TEST_F(RegistryDocumentPath, UserProfileIsTheLoggedOnProfileOnTheHomeDrive) {
  // The logged-on profile's image path holds "%SystemDrive%". It is rebuilt as HOMEDRIVE plus
  // everything from its first backslash, then Personal's part from its first backslash
  // ("\Documents") is appended.
  EXPECT_EQ(ReadDocumentPathFromRegistry(), "D:\\Users\\小明\\Documents");

  LogCapture log;
  ProductProfile p = BuildProductProfile(updater_);
  EXPECT_EQ(p.documentsFolder, Drive('d') + "/Users/小明/Documents/");
  EXPECT_EQ(p.updateFolder, Drive('d') + "/Users/小明/Documents/Zu ZE Zivud/Update/");
  EXPECT_THAT(log.Messages(), ::testing::Contains("我的文档位置:" + p.documentsFolder));
}

TEST_F(RegistryDocumentPath, ProfilesNotLoggedOnAreSkipped) {
  // A RefCount of 0 makes the loop skip the logged-on user's key. The next loaded profile answers,
  // and its image path has no "SystemDrive" to replace.
  ASSERT_TRUE(reg::WriteDword(reg::Hive::LocalMachine, std::string(kProfileList) + kLoggedOn, "RefCount", 0,
                              reg::View::Wow64_64));
  EXPECT_EQ(ReadDocumentPathFromRegistry(), "C:\\Users\\Later\\Documents");

  // With no user profile loaded only the short-named system account is: the
  // variable stays unexpanded.
  ASSERT_TRUE(reg::DeleteValue(reg::Hive::LocalMachine,
                               std::string(kProfileList) + "S-1-5-21-1004336348-1177238915-682003330-1003",
                               "RefCount", reg::View::Wow64_64));
  EXPECT_EQ(ReadDocumentPathFromRegistry(), "%USERPROFILE%\\Documents");
}

TEST_F(RegistryDocumentPath, ImagePathWithoutSystemDriveIsKept) {
  ASSERT_TRUE(reg::WriteString(reg::Hive::LocalMachine, std::string(kProfileList) + kLoggedOn, "ProfileImagePath",
                               "E:\\Profiles\\xm", reg::View::Wow64_64));
  // An image path without "SystemDrive" is used as it stands, with Personal's "\Documents"
  // appended.
  EXPECT_EQ(ReadDocumentPathFromRegistry(), "E:\\Profiles\\xm\\Documents");
  // "%USERPROFILE%" alone is the profile folder itself.
  ASSERT_TRUE(reg::WriteString(reg::Hive::CurrentUser, kShellFolders, "Personal", "%USERPROFILE%"));
  // Personal holds no backslash, so nothing follows the image path.
  EXPECT_EQ(ReadDocumentPathFromRegistry(), "E:\\Profiles\\xm");
}

TEST_F(RegistryDocumentPath, PersonalWithoutTheVariableIsUsedAsItIs) {
  ASSERT_TRUE(reg::WriteString(reg::Hive::CurrentUser, kShellFolders, "Personal", "D:\\\\My Docs"));
  // A Personal value without "USERPROFILE" comes back unchanged, doubled backslash included;
  // ResolveDocumentsFolder reduces it only afterwards, as the next check shows.
  EXPECT_EQ(ReadDocumentPathFromRegistry(), "D:\\\\My Docs");
  ProductProfile p = BuildProductProfile(updater_);
  EXPECT_EQ(p.documentsFolder, Drive('d') + "/My Docs/");
}

TEST_F(RegistryDocumentPath, ValueTooLongForThePathBufferCannotBeRead) {
  ASSERT_TRUE(reg::WriteString(reg::Hive::CurrentUser, kShellFolders, "Personal", "D:\\" + std::string(256, 'x')));
  EXPECT_EQ(ReadDocumentPathFromRegistry(), "D:\\" + std::string(256, 'x')) << "259 bytes and the NUL fit";
  // One more 'x' makes 3 + 257 = 260 bytes; with the NUL that is 261, over the 260-byte buffer, so
  // the value counts as unreadable and the read gives "".
  ASSERT_TRUE(reg::WriteString(reg::Hive::CurrentUser, kShellFolders, "Personal", "D:\\" + std::string(257, 'x')));
  EXPECT_EQ(ReadDocumentPathFromRegistry(), "");

}

// A folder that cannot be used never leaves the suite's files relative to the
// working folder (or in the file-system root): the system's documents folder
// stands in, and the log says so.
TEST_F(RegistryDocumentPath, UnusableFolderFallsBackToTheSystemDocumentsFolder) {
  const std::string systemDocs = platform::DocumentsDir() + "/";
  struct Case {
    const char* name;
    std::string personal;
    std::string fromRegistry;  // what the registry read gives
  } cases[] = {
      {"too long to read", "D:\\" + std::string(257, 'x'), ""},
      {"drive without a folder", "Q:\\Docs", "Q:\\Docs"},
      {"unexpanded variable", "%MYDOCS%\\Docs", "%MYDOCS%\\Docs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(reg::WriteString(reg::Hive::CurrentUser, kShellFolders, "Personal", c.personal));
    EXPECT_EQ(ReadDocumentPathFromRegistry(), c.fromRegistry);
    LogCapture log;
    ProductProfile p = BuildProductProfile(updater_);
    EXPECT_EQ(p.documentsFolder, systemDocs);
    EXPECT_EQ(p.updateFolder, systemDocs + "Zu ZE Zivud/Update/");
    // The log line carries the path after separator reduction and localisation, the value that
    // failed the absolute check, not the raw registry string.
    const std::string local = platform::ToLocalPath(ReduceDoubledSeparators(c.fromRegistry));
    EXPECT_THAT(log.Messages(), ::testing::IsSupersetOf({"我的文档路径无法使用，改用系统文档目录:" + local,
                                                         "我的文档位置:" + systemDocs}));
  }
}

TEST_F(RegistryDocumentPath, MissingProfileListIsLoggedAndLeavesTheVariable) {
  // A hive file holding only the header line has no ProfileList key. The second KeyExists fails,
  // and Personal is returned with its variable unexpanded.
  WriteRootFile("registry/HKLM.reg", "Windows Registry Editor Version 5.00\r\n");
  LogCapture log;
  EXPECT_EQ(ReadDocumentPathFromRegistry(), "%USERPROFILE%\\Documents");
  // The User Shell Folders key still exists, so this is the only line logged.
  EXPECT_THAT(log.Messages(), ElementsAre("ReadRegeditDocumentPath(),打开注册表失败2"));
}

}  // namespace
}  // namespace update

#include "platform/path_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_io.h"
#include "platform/machine_root.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

TEST(PathRules, AbsoluteByEachSystemsRule) {
  struct Case {
    std::string path;
    bool posix;
    bool windows;
  };
  const Case cases[] = {
      {"/home/u/Downloads", true, false},  // root-relative on Windows: hangs on the current drive
      {"/", true, false},
      {"relative/file", false, false},
      {"", false, false},
      {"./x", false, false},
      {"C:\\Program Files\\Zu", false, true},
      {"d:/suite/update.exe", false, true},
      {"C:\\", false, true},
      {"C:", false, false},
      {"C:file.txt", false, false},  // the current folder of drive C:
      {"\\file.txt", false, false},
      {"\\\\server\\share\\x", false, true},
      {"//server/share", true, true},
      {"\\\\?\\C:\\long", false, true},
      {"1:\\x", false, false},
      {"\xC3\xA9:\\x", false, false},  // a letter only in ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAbsolutePath(c.path, PathRules::kPosix), c.posix) << '"' << c.path << '"';
    EXPECT_EQ(IsAbsolutePath(c.path, PathRules::kWindows), c.windows) << '"' << c.path << '"';
  }
  EXPECT_EQ(IsAbsolutePath("/x"), kSystemPathRules == PathRules::kPosix);
}

TEST(PathRules, SystemPathsAreSpeltWithSlashes) {
  EXPECT_EQ(SlashSeparated("C:\\Program Files\\Zu\\", PathRules::kWindows), "C:/Program Files/Zu/");
  EXPECT_EQ(SlashSeparated("\\\\server\\share/x", PathRules::kWindows), "//server/share/x");
  EXPECT_EQ(SlashSeparated("/home/u/a\\b", PathRules::kPosix), "/home/u/a\\b");  // a name byte there
  EXPECT_EQ(SlashSeparated(""), "");
}

// Names outside ASCII travel as UTF-8 both ways, not through the Windows
// code page, and come back '/'-separated.
TEST(PathRules, StandardLibraryPathsCarryUtf8) {
  testing::TempFolder temp;
  ASSERT_FALSE(temp.text().empty());
  EXPECT_EQ(temp.text().find('\\'), std::string::npos) << temp.text();
  const std::string name = "D\xC3\xB6k\xC3\xBCman \xE6\x96\x87\xE4\xBB\xB6";
  const std::string folder = temp.text() + "/" + name;
  ASSERT_TRUE(std::filesystem::create_directory(FsPath(folder)));
  EXPECT_TRUE(DirectoryExists(folder));
  EXPECT_EQ(PathText(FsPath(folder)), folder);
  EXPECT_EQ(PathText(std::filesystem::directory_iterator(temp.path())->path()), folder);
  EXPECT_EQ(MachineRootOf(name + "/./sub/..", temp.text()), folder);
}

// The layer's folders are absolute, '/'-separated and there, with a machine
// root and without one (the real machine's own).
TEST(PathRules, TheLayersFoldersFollowTheRule) {
  for (const std::string& folder : {TempDir(), DocumentsDir(), CommonAppDataDir(), StateRoot()}) {
    EXPECT_TRUE(IsAbsolutePath(folder)) << folder;
    EXPECT_EQ(folder.find('\\'), std::string::npos) << folder;
    EXPECT_NE(folder.back(), '/') << folder;
  }
  EXPECT_TRUE(DirectoryExists(TempDir())) << TempDir();
}

}  // namespace
}  // namespace platform

#include "platform/path_rules.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace platform

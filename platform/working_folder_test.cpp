/*
 * Checks WorkingFolder against the system's own current directory: absolute, '/'-separated and
 * existing. Checks AbsolutePath against worked cases, both relative and absolute, covering a kept
 * trailing separator, collapsed double separators and a ".." resolved against the real parent
 * folder.
 */
#include "platform/working_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_io.h"
#include "platform/path_rules.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(WorkingFolder, IsTheProcessesFolderWithSlashes) {
  const std::string folder = WorkingFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(IsAbsolutePath(folder)) << folder;
  EXPECT_EQ(folder.find('\\'), std::string::npos) << folder;
  EXPECT_TRUE(DirectoryExists(folder)) << folder;
  EXPECT_TRUE(fs::equivalent(folder, fs::current_path())) << folder;
}

TEST(WorkingFolder, AbsolutePathsResolveStepsByText) {
  const std::string here = WorkingFolder();
  ASSERT_FALSE(here.empty());
  // A root folder already ends in '/', so appending another would put "//" into the expected
  // values.
  const std::string base = here.back() == '/' ? here : here + "/";
  const struct {
    std::string path, expected;
  } cases[] = {
      {"", here},
      {".", here},
      {"a/b", base + "a/b"},
      {"a/./b/../c", base + "a/c"},
      {"a/b/", base + "a/b/"},
      {base + "x/../y", base + "y"},
      {base + "x//y", base + "x/y"},
  };
  // The quoted input is printed on failure, so an empty path shows as "".
  for (const auto& c : cases) EXPECT_EQ(AbsolutePath(c.path), c.expected) << '"' << c.path << '"';
  // A folder named by a relative path is the one the system finds.
  EXPECT_TRUE(fs::equivalent(AbsolutePath(".."), fs::current_path().parent_path()));
}

}  // namespace
}  // namespace platform

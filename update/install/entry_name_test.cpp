/*
 * Checks SafeEntryName against a table: whatever drives, separators or ".." steps a name holds, it
 * must map to the listed '/'-separated relative path, or to empty when nothing remains or the name
 * contains a NUL.
 */
#include "update/install/entry_name.h"

#include <gtest/gtest.h>

namespace update {
namespace {

TEST(SafeEntryNameTest, EveryNameEndsInsideTheFolderUnderWhatRemainsOfIt) {
  // Traced example: "a/../../../../outside/x" loses everything up to its last "/../", leaving
  // "outside/x".
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"a.txt", "a.txt"},
      {"dir/sub/a.txt", "dir/sub/a.txt"},
      {"dir\\sub\\a.txt", "dir/sub/a.txt"},
      {"dir/", "dir"},
      // Drives and leading separators.
      {"C:\\Windows\\evil.dll", "Windows/evil.dll"},
      {"c:/evil.txt", "evil.txt"},
      {"C:evil.txt", "evil.txt"},
      {"/etc/passwd", "etc/passwd"},
      {"\\\\server\\share\\x", "server/share/x"},
      {"///x", "x"},
      // ".." steps in every mix of separators: everything up to the last goes.
      {"a/../b.txt", "b.txt"},
      {"a\\..\\b.txt", "b.txt"},
      {"a\\../b.txt", "b.txt"},
      {"a/..\\b.txt", "b.txt"},
      {"a/../../../../outside/x", "outside/x"},
      {"C:\\..\\..\\x", "x"},
      {"/../x", "x"},
      {"../x", "x"},
      {"..\\..\\x", "x"},
      {"a/b/..", ""},
      {"a/b/../c/./d", "c/d"},
      {"./a/./b", "a/b"},
      {"a/.. /b", "b"},
      {"a/.../b", "b"},
      {"...", ""},
      // Nothing left: refused.
      {"..", ""},
      {"/", ""},
      {"C:", ""},
      {"", ""},
      {std::string("a\0b", 3), ""},
      // Dots inside names are names.
      {"a..b/..c/d..", "a..b/..c/d.."},
      {".hidden", ".hidden"},
  };
  // The name is streamed into the message so a failure shows which row broke.
  for (const auto& c : cases) EXPECT_EQ(SafeEntryName(c.name), c.expected) << "name: " << c.name;
}

}  // namespace
}  // namespace update

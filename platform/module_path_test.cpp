/*
 * Checks that ModuleFileName and ModuleDir agree on the running test binary: an absolute path
 * spelt with '/', and a folder ending in one '/' that, joined with the file's name, reaches the
 * same file.
 */
#include "platform/module_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_io.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(ModulePath, NamesThisProgramAndItsFolder) {
  const std::string file = ModuleFileName();
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(fs::path(file).is_absolute()) << file;
  EXPECT_EQ(file.find('\\'), std::string::npos) << "spelt with '/' on every system: " << file;
  const std::string name = fs::path(file).filename().string();
  EXPECT_TRUE(name.starts_with("platform_system_test")) << name;

  const std::string dir = ModuleDir();
  // At least two characters, so the one before the final '/' can be read.
  ASSERT_GE(dir.size(), 2u);
  EXPECT_EQ(dir.back(), '/');
  EXPECT_NE(dir[dir.size() - 2], '/') << "exactly one separator at the end: " << dir;
  EXPECT_NE(dir[dir.size() - 2], '\\') << dir;
  ASSERT_TRUE(FileExists(dir + name));
  EXPECT_TRUE(fs::equivalent(dir + name, file));
}

}  // namespace
}  // namespace platform

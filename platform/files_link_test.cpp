// A link inside the unpacker's folder must not lead its writes outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/folder_levels.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

TEST(FolderLevels, BelowABaseALinkToAFolderIsRefused) {
  testing::TempFolder base, outside;
  std::error_code ec;
  std::filesystem::create_directory_symlink(outside.path(), base.path() / "link", ec);
  ASSERT_FALSE(ec) << "cannot make a link here: " << ec.message();
  std::string error;
  EXPECT_FALSE(CreateFolderLevelsBelow(base.path().string(), "link/evil", &error));
  EXPECT_EQ(error, "\"link\" exists and is not a folder");
  EXPECT_TRUE(testing::NamesIn(outside.path()).empty());
}

// A link at a fresh folder's name is removed, never followed.
TEST(FolderLevels, AFreshFolderReplacesALinkAndLeavesItsTarget) {
  testing::TempFolder base, outside;
  std::error_code ec;
  std::filesystem::create_directory(outside.path() / "kept", ec);
  std::filesystem::create_directory_symlink(outside.path(), base.path() / "unpack", ec);
  ASSERT_FALSE(ec) << "cannot make a link here: " << ec.message();
  std::string error;
  ASSERT_TRUE(CreateFreshFolder((base.path() / "unpack").string(), &error)) << error;
  EXPECT_FALSE(std::filesystem::is_symlink(base.path() / "unpack"));
  EXPECT_TRUE(testing::NamesIn(base.path() / "unpack").empty());
  EXPECT_EQ(testing::NamesIn(outside.path()), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace platform

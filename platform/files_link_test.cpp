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

}  // namespace
}  // namespace platform

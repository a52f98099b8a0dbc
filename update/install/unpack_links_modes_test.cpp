// What only a system with Unix modes and symbolic links shows: modes taken
// from the entries, and links already in the folder never followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "update/install/testing/test_zips.h"
#include "update/install/unpack.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using testing::TreeContents;
using testing::WriteFile;

using UnpackModesTest = testing::UnpackFolder;

TEST_F(UnpackModesTest, EveryWriterCarriesTheEntriesUnixModes) {
  for (const char* writer : testing::kWriterZips) {
    const fs::path out = Out() / writer;
    UnpackResult result;
    ASSERT_EQ(UnpackInto(Zip(writer).string(), out.string(), &result), 1) << writer;
    const auto mode = [&](const char* file) { return fs::status(out / file).permissions() & fs::perms::mask; };
    EXPECT_EQ(mode("bin/run.sh"), fs::perms(0755)) << writer;
    EXPECT_EQ(mode("readonly.txt"), fs::perms(0444)) << writer;
    EXPECT_EQ(mode("readme.txt"), fs::perms(0644)) << writer;
  }
}

TEST_F(UnpackModesTest, ALinkPlacedInTheFolderIsNeverFollowed) {
  // A folder level that is a link, and a file name that is one.
  fs::create_directories(Out());
  fs::create_directories(scratch_.path() / "elsewhere");
  fs::create_directory_symlink(scratch_.path() / "elsewhere", Out() / "bin");
  WriteFile(scratch_.path() / "elsewhere/target", "untouched");
  fs::create_symlink(scratch_.path() / "elsewhere/target", Out() / "readme.txt");
  UnpackResult result;
  EXPECT_EQ(UnpackInto(Zip("infozip.zip").string(), Out().string(), &result), 0);
  EXPECT_EQ(TreeContents(scratch_.path() / "elsewhere"), (std::map<std::string, std::string>{{"target", "untouched"}}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Out() / "readme.txt")));
  std::vector<std::string> failed;
  for (const auto& p : result.problems) failed.push_back(p.entry);
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"bin/", "bin/random.bin", "bin/run.sh"}));
}

}  // namespace
}  // namespace update

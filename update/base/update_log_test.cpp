#include "platform/testing/environment.h"
#include "update/base/update_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/testdata/temp_machine_root.h"
#include "update/base/update_log_capture.h"

namespace fs = std::filesystem;

namespace {

// Each case gets a folder of its own, removed afterwards.
class UpdateLogTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    dir_ = root_;
  }
  fs::path dir_;
};

TEST_F(UpdateLogTest, StampedLinesAppendWithCrLfAndKeepEarlierContent) {
  fs::path file = dir_ / "update.txt";
  std::ofstream(file, std::ios::binary) << "earlier\r\n";
  update::WriteUpdateLog(file.string(), "first", 1);
  update::WriteUpdateLog(file.string(), "two\nlines", 1);
  update::WriteUpdateLog(file.string(), "bare", 0);

  std::string text = update::testing::ReadFileText(file);
  std::regex expected(
      "earlier\r\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d first\r\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d two\r\nlines\r\n"
      "bare");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(UpdateLogTest, MissingFolderIsNeverCreated) {
  fs::path file = dir_ / "Logs" / "update.txt";
  update::WriteUpdateLog(file.string(), "lost", 1);
  EXPECT_FALSE(fs::exists(dir_ / "Logs"));
}

TEST_F(UpdateLogTest, RelativePathIsTakenBesideTheProgram) {
  std::string appDir = update::GetAppDir();
  ASSERT_EQ(appDir.back(), '/');
  fs::path rel = fs::path("lt_rel_" + std::to_string(::getpid())) / "x.txt";
  fs::create_directories(fs::path(appDir) / rel.parent_path());
  update::WriteUpdateLog(rel.string(), "here", 0);
  EXPECT_EQ(update::testing::ReadFileText(fs::path(appDir) / rel), "here");
  fs::remove_all(fs::path(appDir) / rel.parent_path());
}

TEST_F(UpdateLogTest, TracePrefixHasMonthDayTimeAndTwoTabs) {
  fs::path trace = dir_ / "trace.txt";
  platform::testing::SetEnvironment("LUMITRACK_DEBUG_TRACE", trace);
  update::TraceDebug("segment %d of %s", 3, "pkg.zip");
  platform::testing::UnsetEnvironment("LUMITRACK_DEBUG_TRACE");
  std::string text = update::testing::ReadFileText(trace);
  EXPECT_TRUE(std::regex_search(text, std::regex("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\t\tsegment 3 of pkg.zip")))
      << text;
}

}  // namespace

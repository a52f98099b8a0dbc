/*
 * Tests WriteUpdateLog, GetAppDir and TraceDebug against real files in a per-case temporary root.
 * The cases cover appending after earlier content, CR LF conversion inside messages, refusal to
 * create a missing folder, relative paths resolved beside the program, and the trace prefix.
 */
#include "platform/testing/environment.h"
#include "update/base/update_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/process.h"
#include "platform/testdata/temp_machine_root.h"
#include "update/base/testing/log_capture.h"

namespace {

// Each case gets a folder of its own, removed afterwards.
class UpdateLogTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    dir_ = root_ + "/";
  }
  std::string dir_;
};

TEST_F(UpdateLogTest, StampedLinesAppendWithCrLfAndKeepEarlierContent) {
  const std::string file = dir_ + "update.txt";
  update::testing::WriteFileText(file, "earlier\r\n");
  // "two\nlines" gets CR LF inside the message as well as at its end, and the unstamped "bare"
  // gets no line end at all, as the regex's ending shows.
  update::WriteUpdateLog(file, "first", 1);
  update::WriteUpdateLog(file, "two\nlines", 1);
  update::WriteUpdateLog(file, "bare", 0);

  std::string text = update::testing::ReadFile(file);
  std::regex expected(
      "earlier\r\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d first\r\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d two\r\nlines\r\n"
      "bare");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(UpdateLogTest, MissingFolderIsNeverCreated) {
  update::WriteUpdateLog(dir_ + "Logs/update.txt", "lost", 1);
  // WriteUpdateLog makes no folders, so the append fails silently and Logs stays absent.
  EXPECT_FALSE(platform::DirectoryExists(dir_ + "Logs"));
}

TEST_F(UpdateLogTest, RelativePathIsTakenBesideTheProgram) {
  std::string appDir = update::GetAppDir();
  ASSERT_EQ(appDir.back(), '/');
  // The process id keeps the folder name apart from that of any other test process using the same
  // program folder.
  const std::string folder = "lt_rel_" + std::to_string(platform::CurrentProcessId());
  ASSERT_TRUE(platform::CreateFolders(appDir + folder));
  update::WriteUpdateLog(folder + "/x.txt", "here", 0);
  EXPECT_EQ(update::testing::ReadFile(appDir + folder + "/x.txt"), "here");
  platform::DeleteFolderTree(appDir + folder);
}

TEST_F(UpdateLogTest, TracePrefixHasMonthDayTimeAndTwoTabs) {
  const std::string trace = dir_ + "trace.txt";
  // TraceDebug's output is read back from the file named by this variable, which is set only
  // around the one call.
  platform::testing::SetEnvironment("LUMITRACK_DEBUG_TRACE", trace);
  update::TraceDebug("segment %d of %s", 3, "pkg.zip");
  platform::testing::UnsetEnvironment("LUMITRACK_DEBUG_TRACE");
  std::string text = update::testing::ReadFile(trace);
  EXPECT_TRUE(std::regex_search(text, std::regex("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\t\tsegment 3 of pkg.zip")))
      << text;
}

}  // namespace

// delta-tool as publishing and the benchmark run it: its exit codes, what it
// prints, and that a refused patch leaves no file.
#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace {

// The tool's exit code and everything it wrote; kInOutput merges its error stream into the output,
// and a '\n' closes each line read.
struct ToolRun {
  int code;
  std::string output;
};

// Reads lines until the output ends or a read hits its 60000 limit, then waits for the exit code.
ToolRun RunTool(const std::vector<std::string>& args) {
  platform::testing::ChildProcess child(DELTA_TOOL, args, {}, platform::testing::ChildProcess::Errors::kInOutput);
  std::string line, all;
  while (child.ReadLine(&line, 60000)) all += line + "\n";
  return {child.Wait(), all};
}

TEST(DeltaToolTest, MakesAndAppliesAndRefusesADamagedPatchWithItsReason) {
  EXPECT_EQ(RunTool({"--help"}).code, 0);
  // No arguments, too few arguments for make, and an unknown command each count as bad arguments,
  // giving exit 2.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"make", "a", "b"}, {"merge", "a", "b", "c"}}) {
    EXPECT_EQ(RunTool(args).code, 2);
  }

  platform::testing::TempFolder folder;
  const std::string dir = folder.text() + "/";
  std::string old;
  // 20000 lines of at least 7 bytes each make more than 140000 bytes, so the replace at 50000 and
  // the insert at 1000 both fall inside the text.
  for (int i = 0; i < 20000; ++i) old += "line " + std::to_string(i * 7919 % 10007) + "\n";
  std::string now = old;
  now.replace(50000, 10, "changed!!!");
  now.insert(1000, "inserted");
  ASSERT_TRUE(platform::WriteFileAtomically(dir + "old", old));
  ASSERT_TRUE(platform::WriteFileAtomically(dir + "new", now));

  ToolRun run = RunTool({"make", dir + "old", dir + "new", dir + "patch"});
  ASSERT_EQ(run.code, 0) << run.output;
  run = RunTool({"apply", dir + "old", dir + "patch", dir + "out"});
  ASSERT_EQ(run.code, 0) << run.output;
  std::string out;
  ASSERT_TRUE(platform::ReadWholeFile(dir + "out", &out));
  EXPECT_TRUE(out == now);

  std::string patch;
  ASSERT_TRUE(platform::ReadWholeFile(dir + "patch", &patch));
  // Dropping the last byte leaves the file shorter than its header says; apply must refuse it with
  // exit 1 and must not create out2.
  patch.resize(patch.size() - 1);
  ASSERT_TRUE(platform::WriteFileAtomically(dir + "cut", patch));
  run = RunTool({"apply", dir + "old", dir + "cut", dir + "out2"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.output, "delta-tool: " + dir + "cut: the patch's size is not the one its header gives\n");
  EXPECT_FALSE(platform::FileExists(dir + "out2"));

  // A missing input makes make fail with the system's message after the file's name.
  run = RunTool({"make", dir + "none", dir + "new", dir + "p2"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.output, "delta-tool: " + dir + "none: No such file or directory\n");
}

}  // namespace

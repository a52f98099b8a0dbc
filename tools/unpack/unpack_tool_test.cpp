// The unpack tool as a user runs it: what it prints and its exit codes.
#include <gtest/gtest.h>

#include "platform/testing/child_process.h"
#include "update/install/testing/test_zips.h"
#include "update/install/testing/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::TempFolder;
using update::testing::TestZips;

struct ToolRun {
  int code;
  std::string output;
};

ToolRun RunUnpack(const std::vector<std::string>& args) {
  platform::testing::ChildProcess child(UNPACK_PROGRAM, args);
  std::string line, all;
  while (child.ReadLine(&line, 60000)) all += line + "\n";
  return {child.Wait(), all};
}

TEST(UnpackToolTest, HelpAndBadArguments) {
  const ToolRun help = RunUnpack({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.output.find("usage: unpack PACKAGE.zip FOLDER"), std::string::npos);
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a.zip"}, {"a.zip", "d", "extra"}, {"", "d"}}) {
    EXPECT_EQ(RunUnpack(args).code, 2);
  }
}

TEST(UnpackToolTest, ZeroWhenEveryEntryIsWrittenOneWithEachEntryThatWasNot) {
  TempFolder scratch;
  const ToolRun ok = RunUnpack({(TestZips() / "infozip.zip").string(), (scratch.path() / "ok").string()});
  EXPECT_EQ(ok.code, 0) << ok.output;
  EXPECT_EQ(ok.output, "unpack: 7 files and 5 folders written, 0 entries not written\n");

  const ToolRun secret = RunUnpack({(TestZips() / "secret.zip").string(), (scratch.path() / "secret").string()});
  EXPECT_EQ(secret.code, 1);
  EXPECT_EQ(secret.output,
            "failed: readme.txt: it is password-protected\n"
            "failed: empty.txt: it is password-protected\n"
            "unpack: 0 files and 0 folders written, 2 entries not written\n");

  const std::string missing = (scratch.path() / "none.zip").string();
  const ToolRun none = RunUnpack({missing, (scratch.path() / "none").string()});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.output, "unpack: " + missing + ": No such file or directory\n");
}

TEST(UnpackToolTest, AnArchiveRefusedWholeIsPrintedWithItsReasonAndNothingIsWritten) {
  TempFolder scratch;
  update::testing::ZipBuilder b;
  update::testing::ZipRecord r = update::testing::StoredRecord("../evil.txt", "evil");
  const std::uint64_t at = b.Add(r);
  r.name = "good.txt";
  b.List(r, at);
  const std::string zip = (scratch.path() / "misnamed.zip").string();
  update::testing::WriteFile(zip, b.Finish());
  const ToolRun run = RunUnpack({zip, (scratch.path() / "out").string()});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.output, "unpack: " + zip + ": refused: the local header of \"good.txt\" names another file\n");
  EXPECT_FALSE(fs::exists(scratch.path() / "out"));
}

}  // namespace

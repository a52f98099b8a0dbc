// The incremental copy run by the install driver over a suite installed by
// suite-sim: backup, special files, helper programs, retries, the second try,
// rollback, the version record, and no copy without its journal.
#include <gtest/gtest.h>

#include <map>

#include "update/install/testing/install_fixture.h"
#include "platform/testing/environment.h"
#include "platform/testing/files.h"

namespace update::testing {
namespace {

class IncrementalTest : public InstalledSuite {
 protected:
  void SetUp() override {
    InstalledSuite::SetUp();
    package_ = root_ + "/package/";
  }

  // Files relative to a folder, with their content.
  using Tree = std::map<std::string, std::string>;

  static void WriteTree(const std::string& folder, const Tree& tree) {
    for (const auto& [name, text] : tree) WriteFile(folder + name, text);
  }

  static std::string Read(const std::string& path) { return platform::testing::ReadFile(path); }

  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(install_)) {
      std::string name = e.path().filename().string();
      if (name.rfind("Backup_", 0) == 0 || name == "update_journal.ini") found.push_back(name);
    }
    return found;
  }

  std::string package_;
};

TEST_F(IncrementalTest, CopiesEveryFileSkipsTheSpecialOnesRunsTheHelpersAndRecordsTheNewVersion) {
  ASSERT_NO_FATAL_FAILURE(InstallSuite("1"));
  WriteTree(install_, {{"data/config.ini", "old config"}, {"readme.txt", "old readme"}});
  const std::string driver = Read(install_ + "update.exe");
  WriteTree(package_, {{"data/config.ini", "new config"},
                       {"data/added/new.txt", "added"},
                       {"readme.txt", "new readme"},
                       {"update.exe", "a new updater, staged elsewhere"},
                       {"sub/update.exe", "only the top level is special"}});
  ASSERT_NO_FATAL_FAILURE(Place(package_, {"update_before.exe", "update_after.exe"}));

  ASSERT_EQ(Driver({"incremental", package_, "2.0.0.0", "--fast"}), 0u);

  EXPECT_EQ(Read(install_ + "data/config.ini"), "new config");
  EXPECT_EQ(Read(install_ + "data/added/new.txt"), "added");
  EXPECT_EQ(Read(install_ + "readme.txt"), "new readme");
  EXPECT_EQ(Read(install_ + "sub/update.exe"), "only the top level is special");
  EXPECT_EQ(Read(install_ + "update.exe"), driver) << "the running updater is never overwritten";
  EXPECT_FALSE(fs::exists(install_ + "update_before.exe"));
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(RecordedVersion(kVersionRecordKey), "2.0.0.0");
  EXPECT_EQ(RecordedVersion(kVersionRecordKeyWow64), "2.0.0.0");

  for (const char* helper : {"update_before.exe", "update_after.exe"}) {
    auto lines = Record(helper);
    ASSERT_FALSE(lines.empty()) << helper << " did not run";
    EXPECT_EQ(lines.front().argv, std::vector<std::string>{install_});
  }
  EXPECT_TRUE(LoggedInOrder({
      " ",
      "********** 增量更新开始 **********",
      "跳过特殊文件: update.exe",
      "跳过特殊文件: update_after.exe",
      "发现更新前文件" + package_ + "update_before.exe",
      "拷贝文件 " + package_ + "data/added/new.txt - " + install_ + "data/added/new.txt",
      "拷贝进度 4 - 1",
      "拷贝进度 4 - 4",
      "发现更新后程序" + package_ + "update_after.exe",
      "更改注册表新的版本号：2.0.0.0",
      "********** 增量更新完成 **********",
  }));
}

// The first try meets a program that keeps its own file in use; the shut-down
// before the second try ends it by that file's path, and the second try passes.
TEST_F(IncrementalTest, AProgramHoldingAFileIsEndedBeforeTheSecondTry) {
  ASSERT_NO_FATAL_FAILURE(InstallSuite("1"));
  ASSERT_NO_FATAL_FAILURE(Place(install_, {"ZuHelper.exe"}));
  Control("[ZuHelper.exe]\nResident=1\n");
  platform::Process* helper = Start(install_ + "ZuHelper.exe");
  ASSERT_TRUE(Started("ZuHelper.exe"));
  WriteTree(package_, {{"ZuHelper.exe", "new helper"}, {"a.txt", "new a"}});

  ASSERT_EQ(Driver({"incremental", package_, "2.0.0.0", "--fast"}), 0u);

  EXPECT_TRUE(helper->Wait(0));
  EXPECT_EQ(Read(install_ + "ZuHelper.exe"), "new helper");
  EXPECT_EQ(Read(install_ + "a.txt"), "new a");
  EXPECT_EQ(CountLogged("拷贝文件失败,自动重试10次"), 10u);
  EXPECT_TRUE(LoggedInOrder({
      "更新文件失败 " + install_ + "ZuHelper.exe",
      "更新失败, 等待5秒后重试!",
      "强制进程退出操作......." + install_ + "ZuHelper.exe",
      "发现进程：" + install_ + "ZuHelper.exe, 尝试强制关闭!",
      "拷贝进度 2 - 2",
  }));
  EXPECT_EQ(RecordedVersion(kVersionRecordKey), "2.0.0.0");
  EXPECT_TRUE(Leftovers().empty());
}

// A program the updater cannot end (it belongs to another machine root, as a
// process of another session would) keeps a file in use through both tries:
// every backed-up file gets its original back, added files stay, and the
// suite keeps its old version.
TEST_F(IncrementalTest, AFileHeldThroughBothTriesRollsBackEveryOriginal) {
  ASSERT_NO_FATAL_FAILURE(InstallSuite("1"));
  ASSERT_NO_FATAL_FAILURE(Place(install_, {"zzHelper.exe"}));
  const TempFolder otherRootFolder("lt-install-other");
  const std::string otherRoot = otherRootFolder.text();
  WriteFile(otherRoot + "/suite-sim/control.ini", "[zzHelper.exe]\nResident=1\n");
  platform::testing::SetEnvironment("LUMITRACK_SYSROOT", otherRoot);
  platform::Process* holder = Start(install_ + "zzHelper.exe");
  platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root_);
  ASSERT_TRUE(platform::testing::Eventually([&] {
    return !suite_sim::ReadRecord(otherRoot + "/suite-sim/record.jsonl").empty();
  }));
  const std::string heldBefore = Read(install_ + "zzHelper.exe");
  WriteTree(install_, {{"a_first.txt", "original a"}, {"sub/c.txt", "original c"}});
  WriteTree(package_, {{"a_first.txt", "new a"},
                       {"b_added.txt", "added b"},
                       {"sub/c.txt", "new c"},
                       {"zzHelper.exe", "new helper"}});

  platform::Process* driver = Start(install_ + "update.exe", {"incremental", package_, "2.0.0.0", "--fast"});
  ASSERT_TRUE(driver->Wait(120000));
  EXPECT_EQ(driver->ExitCode(), 1u);

  EXPECT_EQ(Read(install_ + "a_first.txt"), "original a") << "the second try must not back up the first's files";
  EXPECT_EQ(Read(install_ + "sub/c.txt"), "original c");
  EXPECT_EQ(Read(install_ + "b_added.txt"), "added b");
  EXPECT_EQ(Read(install_ + "zzHelper.exe"), heldBefore);
  EXPECT_FALSE(holder->Wait(0));
  EXPECT_EQ(CountLogged("拷贝文件失败,自动重试10次"), 20u) << "11 tries in each of the two copies";
  EXPECT_EQ(CountLogged("更新文件失败 " + install_ + "zzHelper.exe"), 2u);
  EXPECT_TRUE(LoggedInOrder({
      "更新失败，开始回滚",
      "回滚成功",
      "反馈失败结果，覆盖失败的文件为" + install_ + "zzHelper.exe",
      "文件拷贝错误，发送反馈",
      "********** 增量更新完成 **********",
  }));
  EXPECT_EQ(CountLogged("更改注册表新的版本号：2.0.0.0"), 0u);
  EXPECT_EQ(RecordedVersion(kVersionRecordKey), "1.0.0.0");
  EXPECT_TRUE(Leftovers().empty());
}

// A crash half way could not be put right without the journal: when it
// cannot be written (a folder has its name), nothing is copied or backed up
// and the install fails, naming the journal.
TEST_F(IncrementalTest, WithoutItsJournalNothingIsCopiedAndTheInstallFails) {
  ASSERT_NO_FATAL_FAILURE(InstallSuite("1"));
  WriteTree(install_, {{"readme.txt", "old readme"}});
  WriteTree(package_, {{"readme.txt", "new readme"}, {"sub/added.txt", "added"}});
  const std::string journal = install_ + "update_journal.ini";
  fs::create_directories(journal + "/in the way");

  ASSERT_EQ(Driver({"incremental", package_, "2.0.0.0", "--fast"}), 1u);

  EXPECT_EQ(Read(install_ + "readme.txt"), "old readme");
  EXPECT_FALSE(fs::exists(install_ + "sub"));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"update_journal.ini"}) << "no backup folder";
  EXPECT_EQ(CountLogged("拷贝文件 " + package_ + "readme.txt - " + install_ + "readme.txt"), 0u);
  EXPECT_TRUE(LoggedInOrder({
      "无法写入安装记录：" + journal,
      "没有安装记录，不开始拷贝，更新失败",
      "反馈失败结果，覆盖失败的文件为" + journal,
      "********** 增量更新完成 **********",
  }));
  EXPECT_EQ(RecordedVersion(kVersionRecordKey), "1.0.0.0");
}

}  // namespace
}  // namespace update::testing

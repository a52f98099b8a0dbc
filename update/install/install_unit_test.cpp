// In-process pieces: the copy's progress messages reach the window on its own
// thread, files are replaced by a rename so the backup can be the original
// itself, the journal names only a backup folder of the updater's own form,
// what a killed copy left is put back, and recursive deletes stay inside the
// folders they are given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/machine_root.h"
#include "platform/testing/environment.h"
#include "platform/testing/window_test_support.h"
#include "platform/file_tree.h"
#include "update/install/folder_guard.h"
#include "update/install/incremental_update.h"
#include "update/install/install_journal.h"
#include "update/install/install_recovery.h"
#include "update/install/testing/install_fixture.h"
#include "update/install/testing/package_of_folder.h"

namespace update::testing {
namespace {

TEST(IncrementalProgress, EveryCopiedFileIsPostedToTheWindowWithTotalAndCount) {
  platform::testing::EnsureApplication();
  // A root of its own and an empty suite folder: the shut-down finds nothing to end.
  const TempFolder rootFolder("lt-install-unit");
  const std::string root = rootFolder.text();
  platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root);
  platform::ResetMachineRootForTests();
  const std::string install = root + "/suite/", package = root + "/package/";
  fs::create_directories(install);
  for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.txt", "update_before.exe"})
    WriteFile(package + name, name);

  SuiteNames names;
  names.installFolder = install;
  SuiteProcessControl processes(names, {.feedbackHoldMs = 0, .closeSettleMs = 0, .afterKillMs = 0});
  platform::testing::RecordingWindow window;
  const PackageEntries listed = PackageOfFolder(package);
  IncrementalUpdate update(listed, install, window.handle(), "2.0.0.0", processes, {.retryMs = 1});
  std::atomic<int> copied{-1};
  std::thread worker([&] { copied = update.RunIncrementalUpdate(); });
  EXPECT_TRUE(platform::testing::PumpUntil([&] { return window.Count(UM_SIMPLE_PROGRESS) == 3 && copied >= 0; }));
  worker.join();

  EXPECT_EQ(copied, 1);
  ASSERT_EQ(window.Count(UM_SIMPLE_PROGRESS), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(window.got[i].wParam, 3u);
    EXPECT_EQ(window.got[i].lParam, static_cast<std::intptr_t>(i + 1));
    EXPECT_EQ(window.got[i].thread, std::this_thread::get_id());
  }
  window.Destroy();
}

// A machine root of its own with an empty suite folder and a package folder.
class CopyPieces : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root_);
    platform::ResetMachineRootForTests();
    install_ = root_ + "/suite/Zu/";
    package_ = root_ + "/package/";
    fs::create_directories(install_);
    names_.installFolder = install_;
  }
  static std::string Read(const std::string& path) { return ReadFile(path); }
  void WriteJournalText(const std::string& backupFolder) const {
    WriteFile(JournalPath(install_), "[Install]\nBackupFolder=" + backupFolder + "\nState=Copying\nVersion=2.0.0.0\n");
  }

  const TempFolder rootFolder_{"lt-install-unit"};
  std::string root_ = rootFolder_.text(), install_, package_;
  SuiteNames names_;
  SuiteProcessControl processes_{names_, {.feedbackHoldMs = 0, .closeSettleMs = 0, .afterKillMs = 0}};
};

// A further name the original had before the copy (another program's link)
// still holds its bytes: the target was replaced, not written. The backup is
// the original itself, so its bytes were not copied a second time.
TEST_F(CopyPieces, TargetsAreReplacedByARenameAndTheBackupIsTheOriginalItself) {
  WriteFile(install_ + "a.txt", "original a");
  WriteFile(install_ + "sub/b.txt", "original b");
  WriteFile(package_ + "a.txt", "new a");
  WriteFile(package_ + "sub/b.txt", "new b");
  WriteFile(package_ + "sub/c.txt", "added c");
  ASSERT_TRUE(platform::LinkFile(install_ + "a.txt", root_ + "/elsewhere.txt"));

  const PackageEntries listed = PackageOfFolder(package_);
  IncrementalUpdate update(listed, install_, 0, "2.0.0.0", processes_);
  ASSERT_EQ(update.CopyTree(package_, install_, true), 1);
  EXPECT_EQ(Read(install_ + "a.txt"), "new a");
  EXPECT_EQ(Read(install_ + "sub/c.txt"), "added c");
  EXPECT_EQ(Read(root_ + "/elsewhere.txt"), "original a");
  EXPECT_EQ(Read(update.backupFolder() + "a.txt"), "original a");
  EXPECT_EQ(Read(update.backupFolder() + "sub/b.txt"), "original b");
#ifndef _WIN32  // the runtime tells no file's identity on Windows
  EXPECT_TRUE(fs::equivalent(update.backupFolder() + "a.txt", root_ + "/elsewhere.txt"));
#endif

  ASSERT_EQ(update.RollBack(), 1);
  update.DiscardBackup();
  EXPECT_EQ(Read(install_ + "a.txt"), "original a");
  EXPECT_EQ(Read(install_ + "sub/b.txt"), "original b");
  EXPECT_EQ(Read(install_ + "sub/c.txt"), "added c") << "added files stay";
  EXPECT_FALSE(fs::exists(update.backupFolder()));
  EXPECT_EQ(Read(root_ + "/elsewhere.txt"), "original a");
}

// Another program swaps a package file by renames while the copy runs: what
// reaches the suite is always the checked bytes, never what the name leads to
// after the check. Each try either copies the package's bytes or refuses.
TEST_F(CopyPieces, AFileSwappedAfterItsCheckNeverReachesTheSuite) {
  const std::string file = package_ + "a.txt";
  WriteFile(file, "the package's bytes");
  const PackageEntries listed = PackageOfFolder(package_);
  // Stopped and joined however the test ends.
  std::jthread swapper([&](std::stop_token stop) {
    const std::string staged = root_ + "/staged.txt";
    for (bool useBad = true; !stop.stop_requested(); useBad = !useBad) {
      WriteFile(staged, useBad ? "another program's bytes" : "the package's bytes");
      // Refused on Windows while the copy holds the file: the next turn tries again.
      std::error_code ec;
      fs::rename(platform::FsPath(staged), platform::FsPath(file), ec);
    }
  });
  // Tries go on until both sides of the swap were met many times: copies of
  // the package's bytes, and refusals of the other program's.
  int copies = 0, refusals = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((copies < 200 || refusals < 200) && std::chrono::steady_clock::now() < deadline) {
    IncrementalUpdate update(listed, install_, 0, "2.0.0.0", processes_, {.retryMs = 0});
    if (update.CopyTree(package_, install_, true) != 1) {
      ++refusals;
      continue;
    }
    ++copies;
    ASSERT_EQ(Read(install_ + "a.txt"), "the package's bytes") << "copy " << copies;
  }
  EXPECT_GE(copies, 200) << "too few tries got the package's bytes past their check";
  EXPECT_GE(refusals, 200) << "too few tries met the other program's bytes";
}

// Files are checked ahead of the copy, but what the log says of a file is
// said when its turn comes: a refusal stops the copy, and a file after it
// (here one the archive did not list) is neither copied nor spoken of.
TEST_F(CopyPieces, ARefusedFileStopsTheCopyAndNothingIsLoggedOfTheFilesAfterIt) {
  LogCapture log;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) WriteFile(package_ + name, name);
  const PackageEntries listed = PackageOfFolder(package_);
  WriteFile(package_ + "b.txt", "changed after unpacking");
  WriteFile(package_ + "e.txt", "not the package's");

  IncrementalUpdate update(listed, install_, 0, "2.0.0.0", processes_);
  EXPECT_EQ(update.CopyTree(package_, install_, true), 0);

  EXPECT_EQ(Read(install_ + "a.txt"), "a.txt");
  for (const char* name : {"b.txt", "c.txt", "d.txt", "e.txt"})
    EXPECT_FALSE(fs::exists(platform::FsPath(install_ + name))) << name;
  const std::vector<std::string> messages = log.Messages();
  EXPECT_TRUE(InOrder(messages, {"拷贝文件 " + package_ + "a.txt - " + install_ + "a.txt",
                                 "文件与更新包不符，不使用：" + package_ +
                                     "b.txt (it has 23 bytes, the package's 5)",
                                 "更新文件失败 " + install_ + "b.txt"}));
  for (const std::string& m : messages) EXPECT_EQ(m.find("e.txt"), std::string::npos) << m;
}

// The journal is a file anyone may have written; its backup folder is joined
// to the install folder to restore from and to delete.
TEST_F(CopyPieces, OnlyABackupFolderOfTheUpdatersOwnFormIsAccepted) {
  const struct {
    std::string folder;
    bool accepted;
  } cases[] = {
      {"Backup_20240131_235959", true},
      {NewBackupFolderName(), true},
      {"..\\..\\x", false},
      {"../../x", false},
      {"Backup_20240131_235959\\..\\..\\x", false},
      {"Backup_20240131_235959/../x", false},
      {"Backup_20240131_235959\\", false},
      {"C:\\Windows", false},
      {"/etc", false},
      {root_ + "/x", false},
      {"Other_20240131_235959", false},
      {"backup_20240131_235959", false},
      {"Backup_2024013_1235959", false},
      {"Backup_20240131-235959", false},
      {"Backup_2024O131_235959", false},
      {"Backup_20240131_2359590", false},
      {"", false},
  };
  for (const auto& c : cases) {
    WriteJournalText(c.folder);
    const std::optional<InstallJournal> journal = ReadJournal(install_);
    EXPECT_EQ(journal.has_value(), c.accepted) << c.folder;
    if (journal) {
      EXPECT_EQ(journal->backupFolderName, c.folder);
    }
  }
}

TEST_F(CopyPieces, ARecoveryNeverTouchesAFolderOutsideThatAJournalNames) {
  LogCapture log;
  WriteFile(root_ + "/x/a.txt", "outside");  // what "..\..\x" names from the install folder
  WriteFile(install_ + "a.txt", "the suite's");
  for (const std::string& folder : {std::string("..\\..\\x"), std::string("../../x"), root_ + "/x"}) {
    WriteJournalText(folder);
    EXPECT_EQ(RecoverInterruptedInstall(install_), 1) << folder;
    EXPECT_EQ(Read(root_ + "/x/a.txt"), "outside") << folder;
    EXPECT_EQ(Read(install_ + "a.txt"), "the suite's") << folder;
  }
  EXPECT_TRUE(InOrder(log.Messages(), {"安装记录中的备份文件夹不是更新程序所建，拒绝使用：..\\..\\x",
                                       "安装记录中的备份文件夹不是更新程序所建，拒绝使用：../../x"}));
}

// What a run killed while writing its second file leaves: the first file
// replaced, its original kept by the backup link, and the second's new bytes
// half written beside it. The next start puts both originals back and
// clears the rest.
TEST_F(CopyPieces, ACopyKilledWhileWritingAFileIsPutBackAndItsHalfFileRemoved) {
  const std::string backup = "Backup_20240131_235959";
  WriteFile(install_ + "a.txt", "original a");
  WriteFile(install_ + "sub/b.txt", "original b");
  WriteFile(package_ + "a.txt", "new a");
  ASSERT_TRUE(platform::CreateFolders(install_ + backup + "/sub"));
  ASSERT_TRUE(WriteJournal(install_, {backup, JournalState::Copying, "2.0.0.0"}));
  ASSERT_TRUE(platform::LinkFile(install_ + "a.txt", install_ + backup + "/a.txt"));
  ASSERT_TRUE(platform::ReplaceFileWithCopy(package_ + "a.txt", install_ + "a.txt", backup + ".new"));
  ASSERT_TRUE(platform::LinkFile(install_ + "sub/b.txt", install_ + backup + "/sub/b.txt"));
  WriteFile(install_ + "sub/" + backup + ".new", "half of new b");

  EXPECT_EQ(RecoverInterruptedInstall(install_), 1);
  EXPECT_EQ(Read(install_ + "a.txt"), "original a");
  EXPECT_EQ(Read(install_ + "sub/b.txt"), "original b");
  EXPECT_FALSE(fs::exists(install_ + "sub/" + backup + ".new"));
  EXPECT_FALSE(fs::exists(install_ + backup));
  EXPECT_FALSE(fs::exists(JournalPath(install_)));
}

TEST(FolderGuard, OnlyAbsolutePlainFoldersStrictlyInsideAParentQualify) {
  // Absolute by the system's rules: Windows wants a drive.
#ifdef _WIN32
  const std::string top = "C:/";
#else
  const std::string top = "/";
#endif
  const std::vector<std::string> parents = {top + "suite/Zu/", top + "docs"};
  struct Case {
    std::string folder;
    bool inside;
  } cases[] = {
      {top + "suite/Zu/Backup_20240101_000000/", true},
      {top + "docs/a/b", true},
      {top + "suite/Zu/", false},              // the parent itself
      {top + "suite/Zu", false},
      {top + "suite/Zulu/x", false},           // a sibling that merely starts alike
      {top + "suite/Zu/../../etc", false},
      {top + "suite/Zu/..\\..\\etc", false},
      {top + "suite/Zu/Backup_20240101_000000\\..", false},
      {top + "suite/Zu/./x", false},
      {"Backup_20240101_000000/", false},      // relative: wherever we happen to be
      {"", false},
      {top, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFolderInside(c.folder, parents), c.inside) << c.folder;
  EXPECT_FALSE(IsFolderInside(top + "docs/x", {"relative/parent", ""}));
}

TEST(FolderGuard, ARelativeFolderIsNeverDeleted) {
  const TempFolder scratchFolder("lt-install-guard");
  const std::string scratch = scratchFolder.text();
  fs::create_directories(scratch + "/keep/inner");
  const fs::path before = fs::current_path();
  fs::current_path(scratch);
  EXPECT_FALSE(DeleteFolderInside("keep", {scratch}));
  EXPECT_TRUE(fs::exists(scratch + "/keep/inner"));
  EXPECT_TRUE(DeleteFolderInside(scratch + "/keep", {scratch}));
  EXPECT_FALSE(fs::exists(scratch + "/keep"));
  fs::current_path(before);
}

}  // namespace
}  // namespace update::testing

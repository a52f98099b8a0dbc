// In-process pieces: the copy's progress messages reach the window on its own
// thread, and recursive deletes stay inside the folders they are given.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/machine_root.h"
#include "platform/testing/environment.h"
#include "platform/testing/window_test_support.h"
#include "update/install/folder_guard.h"
#include "update/install/incremental_update.h"
#include "update/install/testing/install_fixture.h"
#include "update/install/testing/package_of_folder.h"

namespace update::testing {
namespace {

TEST(IncrementalProgress, EveryCopiedFileIsPostedToTheWindowWithTotalAndCount) {
  platform::testing::EnsureApplication();
  // A root of its own and an empty suite folder: the shut-down finds nothing to end.
  const std::string root = NewScratchFolder("lt_install_unit");
  platform::testing::SetEnvironment("LUMITRACK_SYSROOT", root);
  platform::ResetMachineRootForTests();
  const std::string install = root + "/suite/", package = root + "/package/";
  fs::create_directories(install);
  for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.txt", "update_before.exe"})
    WriteText(package + name, name);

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
  fs::remove_all(root);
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
      {top + "suite/Zu/./x", false},
      {"Backup_20240101_000000/", false},      // relative: wherever we happen to be
      {"", false},
      {top, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFolderInside(c.folder, parents), c.inside) << c.folder;
  EXPECT_FALSE(IsFolderInside(top + "docs/x", {"relative/parent", ""}));
}

TEST(FolderGuard, ARelativeFolderIsNeverDeleted) {
  const std::string scratch = NewScratchFolder("lt_install_guard");
  fs::create_directories(scratch + "/keep/inner");
  const fs::path before = fs::current_path();
  fs::current_path(scratch);
  EXPECT_FALSE(DeleteFolderInside("keep", {scratch}));
  EXPECT_TRUE(fs::exists(scratch + "/keep/inner"));
  EXPECT_TRUE(DeleteFolderInside(scratch + "/keep", {scratch}));
  EXPECT_FALSE(fs::exists(scratch + "/keep"));
  fs::current_path(before);
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace update::testing

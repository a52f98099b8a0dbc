#include "platform/directory_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <atomic>
#include <set>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;
using Records = std::vector<ChangeRecord>;

std::string Text(const Records& records) {
  std::string text;
  for (const ChangeRecord& r : records) {
    text += std::to_string(static_cast<int>(r.action)) + ":" + r.name + " ";
  }
  return text;
}

class DirectoryWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lt-watch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    tree_ = base_ + "/tree";
    fs::create_directories(tree_ + "/sub");
    fs::create_directories(base_ + "/outside");
    watch_ = DirectoryWatch::Open(tree_);
    ASSERT_NE(watch_, nullptr);
  }
  void TearDown() override {
    watch_.reset();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  static void Touch(const std::string& path) { std::ofstream(path) << "x"; }
  std::atomic<bool> done_{false};

  // Reads until `done` holds for what arrived, or gives up after a few
  // seconds (a watchdog wakes the read) so a missing record fails, not hangs.
  Records ReadUntil(const std::function<bool(const Records&)>& done) {
    Records all;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::promise<void> finished;
    std::thread watchdog([&, f = finished.get_future()] {
      if (f.wait_until(deadline) == std::future_status::timeout) watch_->Wake();
    });
    while (!done(all)) {
      if (watch_->Read(&all) != WatchRead::kChanges) break;
    }
    finished.set_value();
    watchdog.join();
    return all;
  }
  Records ReadCount(size_t count) {
    return ReadUntil([count](const Records& r) { return r.size() >= count; });
  }

  std::string base_, tree_;
  std::unique_ptr<DirectoryWatch> watch_;
};

TEST_F(DirectoryWatchTest, ReportsAddsRemovesAndPairedRenamesAcrossTheTree) {
  using A = ChangeAction;
  struct Step {
    std::function<void()> act;
    Records expected;
  };
  Step steps[] = {
      {[&] { Touch(tree_ + "/sub/game.apk.crdownload"); }, {{A::kAdded, "sub/game.apk.crdownload"}}},
      {[&] { fs::rename(tree_ + "/sub/game.apk.crdownload", tree_ + "/sub/game.apk"); },
       {{A::kRenamedOldName, "sub/game.apk.crdownload"}, {A::kRenamedNewName, "sub/game.apk"}}},
      {[&] { fs::rename(tree_ + "/sub/game.apk", tree_ + "/top.apk"); },  // between folders
       {{A::kRenamedOldName, "sub/game.apk"}, {A::kRenamedNewName, "top.apk"}}},
      {[&] {
         Touch(base_ + "/outside/in.apk");
         fs::rename(base_ + "/outside/in.apk", tree_ + "/sub/in.apk");
       },
       {{A::kAdded, "sub/in.apk"}}},
      {[&] { fs::rename(tree_ + "/top.apk", base_ + "/outside/top.apk"); }, {{A::kRemoved, "top.apk"}}},
      {[&] { fs::remove(tree_ + "/sub/in.apk"); }, {{A::kRemoved, "sub/in.apk"}}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    steps[i].act();
    Records got = ReadCount(steps[i].expected.size());
    EXPECT_EQ(Text(got), Text(steps[i].expected)) << "step " << i;
  }
}

TEST_F(DirectoryWatchTest, FoldersThatAppearOrMoveAreWatchedUnderTheirNames) {
  // Created together with its content: whatever the watch did not see being
  // made is found by the scan of the new folder.
  fs::create_directories(tree_ + "/new/deeper");
  Touch(tree_ + "/new/deeper/early.apk");
  auto has = [](const Records& r, ChangeAction action, const std::string& name) {
    for (const ChangeRecord& c : r) {
      if (c.action == action && c.name == name) return true;
    }
    return false;
  };
  Records got = ReadUntil([&](const Records& r) { return has(r, ChangeAction::kAdded, "new/deeper/early.apk"); });
  EXPECT_TRUE(has(got, ChangeAction::kAdded, "new")) << Text(got);
  EXPECT_TRUE(has(got, ChangeAction::kAdded, "new/deeper/early.apk")) << Text(got);

  // Changes later inside the new folder, and inside it after a rename.
  Touch(tree_ + "/new/deeper/late.apk");
  got = ReadUntil([&](const Records& r) { return has(r, ChangeAction::kAdded, "new/deeper/late.apk"); });
  EXPECT_TRUE(has(got, ChangeAction::kAdded, "new/deeper/late.apk")) << Text(got);

  fs::rename(tree_ + "/new", tree_ + "/renamed");
  Touch(tree_ + "/renamed/deeper/after.apk");
  got = ReadUntil([&](const Records& r) { return has(r, ChangeAction::kAdded, "renamed/deeper/after.apk"); });
  EXPECT_TRUE(has(got, ChangeAction::kRenamedOldName, "new")) << Text(got);
  EXPECT_TRUE(has(got, ChangeAction::kAdded, "renamed/deeper/after.apk")) << Text(got);

  // Moved out of the tree: no longer watched, nothing more from it.
  size_t before = watch_->watchedFolders();
  fs::rename(tree_ + "/renamed", base_ + "/outside/renamed");
  got = ReadCount(1);
  EXPECT_EQ(Text(got), Text({{ChangeAction::kRemoved, "renamed"}}));
  EXPECT_EQ(watch_->watchedFolders(), before - 2);
}

TEST_F(DirectoryWatchTest, WakeEndsABlockedReadAndEveryLaterOne) {
  auto reader = std::async(std::launch::async, [&] {
    Records records;
    return watch_->Read(&records);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  watch_->Wake();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(reader.get(), WatchRead::kWoken);
  Records records;
  EXPECT_EQ(watch_->Read(&records), WatchRead::kWoken);
}

TEST_F(DirectoryWatchTest, ReadFailsWhenTheWatchedFolderGoesAway) {
  fs::rename(tree_, base_ + "/moved");
  Records records;
  EXPECT_EQ(watch_->Read(&records), WatchRead::kFailed);

  watch_ = DirectoryWatch::Open(base_ + "/moved");
  ASSERT_NE(watch_, nullptr);
  fs::remove_all(base_ + "/moved");
  EXPECT_EQ(watch_->Read(&records), WatchRead::kFailed);

  EXPECT_EQ(DirectoryWatch::Open(base_ + "/missing"), nullptr);
  Touch(base_ + "/file");
  EXPECT_EQ(DirectoryWatch::Open(base_ + "/file"), nullptr);
}

// The watch drains the kernel's queue on a thread of its own, so a burst
// larger than that queue is not lost while the reader is busy elsewhere.
TEST_F(DirectoryWatchTest, ABurstLargerThanTheKernelQueueIsKeptWhileTheReaderIsBusy) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 0;
  limitFile >> limit;
  if (limit == 0 || limit > 200000) GTEST_SKIP() << "queue limit " << limit;
  const size_t files = limit + 1000;
  for (size_t i = 0; i < files; ++i) Touch(tree_ + "/f" + std::to_string(i));
  // A reader that never sees them all would block: wake it after a while.
  std::thread watchdog([this] {
    for (int i = 0; i < 300 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    watch_->Wake();
  });
  std::set<std::string> added;
  Records records;
  while (added.size() < files && watch_->Read(&records) == WatchRead::kChanges) {
    for (const auto& r : records)
      if (r.action == ChangeAction::kAdded) added.insert(r.name);
    records.clear();
  }
  done_ = true;
  watchdog.join();
  EXPECT_EQ(added.size(), files);
  EXPECT_EQ(watch_->TakeOverflows(), 0u);
}

TEST_F(DirectoryWatchTest, RecordsBeyondTheQueueBoundAreReportedAsAnOverflowNotSilently) {
  watch_ = DirectoryWatch::Open(tree_, 100);
  ASSERT_NE(watch_, nullptr);
  for (int i = 0; i < 500; ++i) Touch(tree_ + "/g" + std::to_string(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the drain thread fill the queue
  Records records;
  ASSERT_EQ(watch_->Read(&records), WatchRead::kChanges);
  EXPECT_LE(records.size(), 100u);
  EXPECT_GT(watch_->TakeOverflows(), 0u);
  EXPECT_EQ(watch_->TakeOverflows(), 0u) << "taken once";
}

}  // namespace
}  // namespace platform

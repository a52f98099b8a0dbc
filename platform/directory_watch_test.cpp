#include "platform/directory_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "platform/testing/temp_folder.h"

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
    base_ = platform::testing::CreateTempFolder("lt-watch");
    ASSERT_FALSE(base_.empty());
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
  // Reads until a read answers something other than changes (a watchdog
  // wakes it after a few seconds); the records that came first are kept.
  WatchRead ReadToTheEnd(Records* all) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::promise<void> finished;
    std::thread watchdog([&, f = finished.get_future()] {
      if (f.wait_until(deadline) == std::future_status::timeout) watch_->Wake();
    });
    WatchRead last;
    do {
      last = watch_->Read(all);
    } while (last == WatchRead::kChanges);
    finished.set_value();
    watchdog.join();
    return last;
  }

  std::string base_, tree_;
  std::unique_ptr<DirectoryWatch> watch_;
};

TEST_F(DirectoryWatchTest, ReportsAddsRemovesAndPairedRenamesAcrossTheTree) {
  using A = ChangeAction;
  struct Step {
    std::function<void()> act;
    Records expected;
    bool anyOrder = false;  // records of two folders' watches
  };
  Step steps[] = {
      {[&] { Touch(tree_ + "/sub/game.apk.crdownload"); }, {{A::kAdded, "sub/game.apk.crdownload"}}},
      {[&] { fs::rename(tree_ + "/sub/game.apk.crdownload", tree_ + "/sub/game.apk"); },
       {{A::kRenamedOldName, "sub/game.apk.crdownload"}, {A::kRenamedNewName, "sub/game.apk"}}},
      {[&] { fs::rename(tree_ + "/sub/game.apk", tree_ + "/top.apk"); },  // between folders
#ifdef _WIN32
       // Each folder has a watch of its own there: one sees a name go, the other one come.
       {{A::kRemoved, "sub/game.apk"}, {A::kAdded, "top.apk"}}, true},
#else
       {{A::kRenamedOldName, "sub/game.apk"}, {A::kRenamedNewName, "top.apk"}}},
#endif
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
    if (steps[i].anyOrder) {
      auto byName = [](const ChangeRecord& a, const ChangeRecord& b) { return a.name < b.name; };
      std::sort(got.begin(), got.end(), byName);
      std::sort(steps[i].expected.begin(), steps[i].expected.end(), byName);
    }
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

TEST_F(DirectoryWatchTest, AFileMadeWhileItsNewFolderIsLookedThroughIsAddedOnce) {
  // Each file races the look through its folder; a sentinel after them all
  // shows every record has arrived.
  constexpr int kFolders = 300;
  for (int i = 0; i < kFolders; ++i) {
    fs::create_directories(tree_ + "/n" + std::to_string(i));
    Touch(tree_ + "/n" + std::to_string(i) + "/f.apk");
  }
  Touch(tree_ + "/sentinel");
  Records got = ReadUntil([](const Records& r) { return !r.empty() && r.back().name == "sentinel"; });
  std::map<std::string, int> added;
  for (const ChangeRecord& r : got) {
    if (r.action == ChangeAction::kAdded) ++added[r.name];
  }
  for (int i = 0; i < kFolders; ++i) {
    EXPECT_EQ(added["n" + std::to_string(i) + "/f.apk"], 1) << i;
  }
}

TEST_F(DirectoryWatchTest, WakeEndsABlockedReadAndEveryLaterOne) {
  std::atomic<bool> reading{false};
  auto reader = std::async(std::launch::async, [&] {
    Records records;
    reading = true;
    return watch_->Read(&records);
  });
  // Whether the read already blocks or not, the wake must end it.
  while (!reading) std::this_thread::yield();
  watch_->Wake();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(reader.get(), WatchRead::kWoken);
  Records records;
  EXPECT_EQ(watch_->Read(&records), WatchRead::kWoken);
}

TEST_F(DirectoryWatchTest, ReadFailsWhenTheWatchedFolderGoesAway) {
  fs::rename(tree_, base_ + "/moved");
  Records records;
  EXPECT_EQ(ReadToTheEnd(&records), WatchRead::kFailed);
  EXPECT_EQ(Text(records), "");

#ifndef _WIN32  // Wine removes a folder only once every handle to it is closed, and the watch holds one
  // Removing the folder removes its contents first; their records may come
  // before the failure, and nothing else may.
  watch_ = DirectoryWatch::Open(base_ + "/moved");
  ASSERT_NE(watch_, nullptr);
  Touch(base_ + "/moved/sub/late.apk");
  fs::remove_all(base_ + "/moved");
  records.clear();
  EXPECT_EQ(ReadToTheEnd(&records), WatchRead::kFailed);
  for (const ChangeRecord& r : records) {
    EXPECT_TRUE(r.action == ChangeAction::kRemoved ||
                (r.action == ChangeAction::kAdded && r.name == "sub/late.apk"))
        << Text(records);
  }
#endif

  EXPECT_EQ(DirectoryWatch::Open(base_ + "/missing"), nullptr);
  Touch(base_ + "/file");
  EXPECT_EQ(DirectoryWatch::Open(base_ + "/file"), nullptr);
}

#ifndef _WIN32  // inotify's queue and its limit are Linux's own
// The watch drains the kernel's queue on a thread of its own, so a burst
// larger than that queue is not lost while the reader is busy elsewhere.
TEST_F(DirectoryWatchTest, ABurstLargerThanTheKernelQueueIsKeptWhileTheReaderIsBusy) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 0;
  limitFile >> limit;
  ASSERT_GT(limit, 0u) << "cannot read /proc/sys/fs/inotify/max_queued_events";
  // A kernel set up with a huge queue would need a burst too long for a test.
  if (limit > 200000) GTEST_SKIP() << "kernel queue limit " << limit;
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
#endif

TEST_F(DirectoryWatchTest, RecordsBeyondTheQueueBoundAreReportedAsAnOverflowNotSilently) {
  watch_ = DirectoryWatch::Open(tree_, 100);
  ASSERT_NE(watch_, nullptr);
  for (int i = 0; i < 500; ++i) Touch(tree_ + "/g" + std::to_string(i));
  // Nobody reads while the drain thread takes the 500 from the kernel, so the
  // bound is passed, in one go or in several. A sentinel made before each
  // read keeps reads from blocking; once one arrives, the burst is behind it.
  uint64_t overflows = 0;
  size_t burst = 0;
  bool sentinelSeen = false;
  for (int i = 0; i < 1000 && !sentinelSeen; ++i) {
    Touch(tree_ + "/s" + std::to_string(i));
    Records records;
    ASSERT_EQ(watch_->Read(&records), WatchRead::kChanges);
    EXPECT_LE(records.size(), 100u) << "more than the bound was queued";
    overflows += watch_->TakeOverflows();
    for (const ChangeRecord& r : records) {
      if (r.name[0] == 's') sentinelSeen = true;
      if (r.name[0] == 'g') ++burst;
    }
  }
  ASSERT_TRUE(sentinelSeen);
  EXPECT_GT(overflows, 0u) << burst << " of 500 records and no overflow";
  EXPECT_LT(burst, 500u);
  EXPECT_EQ(watch_->TakeOverflows(), 0u) << "taken once";
}

}  // namespace
}  // namespace platform

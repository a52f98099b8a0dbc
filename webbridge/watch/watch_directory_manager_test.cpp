#include "platform/testing/eventually.h"
#include "webbridge/watch/watch_directory_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/testdata/temp_machine_root.h"

namespace webbridge {
namespace {

using platform::testing::Eventually;

namespace fs = std::filesystem;

struct Report {
  int signal;
  std::string first, second;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << r.signal << " " << r.first << " -> " << r.second;
}

class WatchManagerTest : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    c_ = root_ + "/drives/c";
    fs::create_directories(c_);
  }
  void TearDown() override {
    manager_.Stop();
    TempMachineRoot::TearDown();
  }

  // Started the way the hand-off starts it, recording what the signals carry.
  void StartManager() {
    manager_.Start(0);
    for (const wchar_t* e : {L"apk", L"npk", L"ipa", L"pxl"}) manager_.AddFinishedExtension(e);
    for (const wchar_t* e : {L"crdownload", L"partial", L"td"}) manager_.AddPartialExtension(e);
    for (int signal : {0, 1}) {
      manager_.ConnectSlot(signal, [this, signal](const std::string& a, const std::string& b) {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back({signal, a, b});
      });
    }
  }
  void Watch(const std::wstring& path) {
    ASSERT_TRUE(manager_.AddWatchDirectory(path));
    ASSERT_TRUE(Eventually([&] { return manager_.IsWatching(path); }));
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  // A rename that is always reported, after everything done before it; the
  // reports up to it, without those of sentinels and probes.
  std::vector<Report> ReportsUpToSentinel(const std::string& folder) {
    std::string sentinel = folder + "/sentinel" + std::to_string(markers_++) + ".apk";
    Rename(sentinel + ".td", sentinel);
    std::string last = sentinel;
    EXPECT_TRUE(Eventually([&] {
      for (const Report& r : Reports())
        if (r.second == last) return true;
      return false;
    }));
    std::vector<Report> kept;
    for (const Report& r : Reports()) {
      std::string name = fs::path(r.second).filename().string();
      if (!name.starts_with("sentinel") && !name.starts_with("probe")) kept.push_back(r);
    }
    return kept;
  }
  // A folder made after watching began is watched once a rename in it is
  // reported: probes are renamed until one is.
  void WaitUntilWatched(const std::string& folder) {
    ASSERT_TRUE(Eventually([&] {
      std::string probe = folder + "/probe" + std::to_string(markers_++) + ".apk";
      Rename(probe + ".td", probe);
      for (const Report& r : Reports())
        if (fs::path(r.second).filename().string().starts_with("probe")) return true;
      return false;
    }));
  }
  static void Touch(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "package";
  }
  static std::wstring W(const std::string& path) { return fs::path(path).wstring(); }
  static void Rename(const std::string& from, const std::string& to) {
    Touch(from);
    fs::rename(from, to);
  }

  std::string c_;
  IWatchDirectoryManager manager_;
  std::mutex mutex_;
  std::vector<Report> reports_;
  int markers_ = 0;
};

TEST_F(WatchManagerTest, RenamesFromPartialToFinishedNamesAreReported) {
  StartManager();
  Watch(L"c:\\");
  fs::create_directories(c_ + "/later/deeper");  // after watching began
  WaitUntilWatched(c_ + "/later/deeper");

  struct Case {
    std::string from, to;
    bool reported;
  } cases[] = {
      {"later/deeper/game.apk.crdownload", "later/deeper/game.apk", true},
      {"Game.APK.Partial", "Game.APK", true},  // extensions compare in lower case
      {"a.tmp", "a.apk", false},               // not a partial extension
      {"b.crdownload", "b.txt", false},        // not a finished one
      {"apk.partial", "apk", false},           // no extension
      {"file.partial", "file.", false},
      {"dotted.dir/x.partial", "dotted.dir/x", false},  // a dot in a folder is no extension
  };
  for (const Case& c : cases) Rename(c_ + "/" + c.from, c_ + "/" + c.to);
  Touch(c_ + "/x.apk");  // created directly: no cache file remembered
  std::vector<Report> expected;
  for (const Case& c : cases) {
    if (c.reported) expected.push_back({1, c_ + "/" + c.from, c_ + "/" + c.to});
  }
  EXPECT_EQ(ReportsUpToSentinel(c_), expected);
}

TEST_F(WatchManagerTest, FinishedFilesMatchingABrowserCacheFileAreReported) {
  StartManager();
  Watch(L"c:\\");
  std::string cache = c_ + "/Users/x/AppData/Local/Microsoft/Windows/INetCache/IE/Q1W2/";
  Touch(cache + "game[1].apk");  // remembered, not reported
  EXPECT_TRUE(ReportsUpToSentinel(c_).empty());
  Touch(c_ + "/Downloads/game[1].apk");
  Touch(c_ + "/Downloads/other.apk");
  Touch(c_ + "/Downloads/game[1].txt");
  std::string match = c_ + "/Downloads/game[1].apk";
  EXPECT_EQ(ReportsUpToSentinel(c_), (std::vector<Report>{{0, match, match}}));
}

TEST_F(WatchManagerTest, TableFollowsStartAddRemoveAndStop) {
  EXPECT_FALSE(manager_.AddWatchDirectory(L"c:\\")) << "not running";
  StartManager();
  Watch(L"c:\\");
  EXPECT_FALSE(manager_.AddWatchDirectory(L"c:\\")) << "already watched";
  EXPECT_TRUE(manager_.RemoveWatchDirectory(L"c:\\", true));
  EXPECT_FALSE(manager_.RemoveWatchDirectory(L"c:\\", true));

  // A restart leaves one watch and one connection per slot: one report.
  Watch(L"c:\\");
  manager_.Stop();
  EXPECT_TRUE(manager_.WatchedPaths().empty());
  StartManager();
  Watch(L"c:\\");
  Rename(c_ + "/once.apk.crdownload", c_ + "/once.apk");
  auto reports = ReportsUpToSentinel(c_);
  EXPECT_EQ(reports, (std::vector<Report>{
                         {1, c_ + "/once.apk.crdownload", c_ + "/once.apk"}}));
}

TEST_F(WatchManagerTest, DrivesAreWatchedAsTheirVolumesComeAndGo) {
  WriteRootFile("drives.ini",
                "[C]\nPath=drives/c\n"
                "[E]\nPath=media/usb\nType=removable\n"
                "[G]\nPath=media/dvd\nType=cdrom\n");
  fs::create_directories(root_ + "/media/dvd");
  StartManager();
  for (const wchar_t* drive : {L"c:\\", L"e:\\", L"g:\\", L"q:\\"}) manager_.AddWatchDirectory(drive);

  // No such drive: dropped from the table. A CD drive: kept, never watched.
  EXPECT_TRUE(Eventually([&] { return manager_.WatchedPaths().size() == 3; }));
  EXPECT_FALSE(manager_.IsWatching(L"g:\\"));

  // A removable drive whose volume appears later.
  EXPECT_FALSE(manager_.IsWatching(L"e:\\"));
  fs::create_directories(root_ + "/media/usb");
  EXPECT_TRUE(Eventually([&] { return manager_.IsWatching(L"e:\\"); }, std::chrono::seconds(2)));
  std::string usb = root_ + "/media/usb";
  Rename(usb + "/card.apk.crdownload", usb + "/card.apk");
  EXPECT_EQ(ReportsUpToSentinel(usb).size(), 1u);

  // Medium taken out while the folder stays: the monitor re-arms the drive,
  // which then waits; put back, it is watched again.
  WriteRootFile("drives.ini", "[C]\nPath=drives/c\n[E]\nPath=media/usb\nType=removable\nMedium=0\n");
  EXPECT_TRUE(Eventually([&] { return !manager_.IsWatching(L"e:\\"); }));
  WriteRootFile("drives.ini", "[C]\nPath=drives/c\n[E]\nPath=media/usb\nType=removable\n");
  EXPECT_TRUE(Eventually([&] { return manager_.IsWatching(L"e:\\"); }));

  // The volume's folder goes away (unmounted): armed again, watched when back.
  fs::remove_all(usb);
  EXPECT_TRUE(Eventually([&] { return !manager_.IsWatching(L"e:\\"); }));
  EXPECT_EQ(manager_.WatchedPaths().size(), 3u);
  fs::create_directories(usb);
  EXPECT_TRUE(Eventually([&] { return manager_.IsWatching(L"e:\\"); }));
}

TEST_F(WatchManagerTest, AFolderWhoseWatchFailsLeavesTheTable) {
  StartManager();
  std::string folder = root_ + "/plain";
  fs::create_directories(folder);
  Watch(W(folder));
  fs::remove_all(folder);
  EXPECT_TRUE(Eventually([&] { return manager_.WatchedPaths().empty(); }));
}

}  // namespace
}  // namespace webbridge

#include "webbridge/watch/watch_directory_manager_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace webbridge {
namespace {

using namespace webbridge::testing;

namespace fs = std::filesystem;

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
    if (c.reported) expected.push_back({WatchSignal::kRenamed, c_ + "/" + c.from, c_ + "/" + c.to});
  }
  // A watch may see each folder on its own (Windows does): a sentinel in each
  // proves its reports are in, and the order across folders is free.
  ReportsUpToSentinel(c_ + "/later/deeper");
  std::vector<Report> reports = ReportsUpToSentinel(c_);
  const auto byName = [](const Report& a, const Report& b) { return a.first < b.first; };
  std::sort(reports.begin(), reports.end(), byName);
  std::sort(expected.begin(), expected.end(), byName);
  EXPECT_EQ(reports, expected);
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
  EXPECT_EQ(ReportsUpToSentinel(c_), (std::vector<Report>{{WatchSignal::kCacheFile, match, match}}));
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
                         {WatchSignal::kRenamed, c_ + "/once.apk.crdownload", c_ + "/once.apk"}}));
}

TEST_F(WatchManagerTest, DrivesAreWatchedOnceTheirVolumesAppear) {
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

}

}  // namespace
}  // namespace webbridge

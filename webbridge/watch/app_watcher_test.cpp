// The hand-off of finished downloads to the suite's package-install program.
#include "webbridge/watch/app_watcher_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/md5.h"
#include "platform/testing/eventually.h"
#include "platform/testing/temp_folder.h"

namespace webbridge {
namespace {

using platform::testing::Eventually;
using namespace webbridge::testing;

namespace fs = std::filesystem;

TEST_F(AppWatcherTest, SettingSwitchesWatchingOnUnlessItIsOne) {
  struct Case {
    const char* value;  // nullptr: no settings file
    bool runningBefore;
    bool runningAfter;
  } cases[] = {
      {nullptr, false, true}, {"0", false, true}, {"2", false, true}, {"0", true, true},
      {"1", true, false},     {"1", false, false},
  };
  for (const Case& c : cases) {
    // If the previous case left the other state, writing "0" or "1" and applying it restores
    // runningBefore, so each case tests only its own transition.
    if (c.runningBefore != watcher_->running()) {
      SetBrowserInstall(c.runningBefore ? "0" : "1");
      watcher_->ApplyWatchSetting();
    }
    ASSERT_EQ(watcher_->running(), c.runningBefore);
    if (c.value) {
      SetBrowserInstall(c.value);
    } else {
      // A missing settings file is expected to switch watching on, like "0" or "2".
      fs::remove(settings_);
    }
    watcher_->ApplyWatchSetting();
    EXPECT_EQ(watcher_->running(), c.runningAfter) << (c.value ? c.value : "no file");
    // The manager must follow the watcher after every apply.
    EXPECT_EQ(manager_.running(), c.runningAfter);
  }
  // Across the cases watching is switched both on and off, so each log line must appear at least
  // once.
  EXPECT_NE(LogText().find(L"准备启动文件夹监听\r\n"), std::wstring::npos);
  EXPECT_NE(LogText().find(L"关闭文件夹监听\r\n"), std::wstring::npos);
}

TEST_F(AppWatcherTest, EachPackageContentIsHandedOverOncePerWatchingPeriod) {
  watcher_->ApplyWatchSetting();
  // Downloads reach the watcher only once drive C is watched, so the first file is made after
  // that.
  ASSERT_TRUE(Eventually([&] { return WatchingC(); }));
  std::string first = c_ + "/Downloads/game.apk";
  // The package appears through a rename from its .crdownload name, which the logged line below
  // shows as OLD and NEW.
  Download(first, "apk content");
  ASSERT_TRUE(Eventually([&] { return HandedOver().size() == 1; }));
  EXPECT_EQ(HandedOver()[0], Arguments(first));
  // The line is logged once the hand-off returned, so it may trail the start.
  const std::wstring found = L"发现下载文件:[OLD] " + fs::path(first + ".crdownload").wstring() +
                             L" [NEW] " + fs::path(first).wstring();
  EXPECT_TRUE(Eventually([&] { return LogText().find(found) != std::wstring::npos; })) << LogText();

  // The same content under another name, then new content.
  Download(c_ + "/Downloads/copy.apk", "apk content");
  std::string other = c_ + "/Downloads/other.apk";
  Download(other, "other content");
  ASSERT_TRUE(Eventually([&] { return HandedOver().size() == 2; }));
  EXPECT_EQ(HandedOver()[1], Arguments(other));
  EXPECT_NE(LogText().find(L"已经发送过相同MD5值安装包"), std::wstring::npos);

  // Off and on again: the memory of sent packages starts afresh.
  SetBrowserInstall("1");
  // Writing "1" then "0" stops and restarts watching. The restart forgets the recorded digests, so
  // the old content is handed over a third time as again.apk.
  watcher_->ApplyWatchSetting();
  SetBrowserInstall("0");
  watcher_->ApplyWatchSetting();
  ASSERT_TRUE(Eventually([&] { return WatchingC(); }));
  std::string again = c_ + "/Downloads/again.apk";
  Download(again, "apk content");
  ASSERT_TRUE(Eventually([&] { return HandedOver().size() == 3; }));
  EXPECT_EQ(HandedOver()[2], Arguments(again));
}

TEST_F(AppWatcherTest, ACacheReportIsHandedOverOnItsSecondArrival) {
  std::string path = c_ + "/Downloads/ie.apk";
  Write(c_ + "/Downloads/ie.apk", "from the cache");
  // Both arguments are the same path, as a cache-file signal carries it twice.
  watcher_->OnIeDownload(path, path);
  EXPECT_TRUE(HandedOver().empty());
  watcher_->OnIeDownload(path, path);
  ASSERT_TRUE(Eventually([&] { return HandedOver().size() == 1; }));
  EXPECT_EQ(HandedOver()[0], Arguments(c_ + "/Downloads/ie.apk"));
  EXPECT_NE(LogText().find(L"发现IE下载文件:" + codepage::Utf8ToWide(path)), std::wstring::npos);
}

TEST_F(AppWatcherTest, HandOffFailuresStartNothing) {
  std::string package = c_ + "/Downloads/p.apk";
  Write(package, "p");

  // Unreadable: no digest, nothing recorded.
  EXPECT_FALSE(watcher_->HandOff(kSuiteInstallerId, package + ".missing"));
  // The program is missing: not started, but the content counts as sent.
  fs::rename(suite_ + "/Mivora.exe", suite_ + "/Mivora.off");
  // The start fails but the digest of p.apk is recorded.
  EXPECT_FALSE(watcher_->HandOff(kSuiteInstallerId, package));
  fs::rename(suite_ + "/Mivora.off", suite_ + "/Mivora.exe");
  // This fails with the program back, because the previous failed start already counted this
  // content as sent.
  EXPECT_FALSE(watcher_->HandOff(kSuiteInstallerId, package));
#ifndef _WIN32
  // A quote in the path would split the argument text (Windows has no such names).
  std::string quoted = c_ + "/Downloads/a\" -Evil \"b.apk";
  Write(quoted, "q");
  // The quoted file has content not seen before, so this failure comes from the quote and not from
  // a recorded digest.
  EXPECT_FALSE(watcher_->HandOff(kSuiteInstallerId, quoted));
#endif
  // A folder named like the program is no program.
  fs::rename(suite_ + "/Mivora.exe", suite_ + "/Mivora.off");
  fs::create_directories(suite_ + "/Mivora.exe");
  Write(c_ + "/Downloads/d.apk", "d");
  // d.apk is new content, so the failure here comes from the folder standing at the program's
  // path.
  EXPECT_FALSE(watcher_->HandOff(kSuiteInstallerId, c_ + "/Downloads/d.apk"));

  fs::remove(suite_ + "/Mivora.exe");
  fs::rename(suite_ + "/Mivora.off", suite_ + "/Mivora.exe");
  // A hand-off that works, after them: it is the only start.
  std::string sentinel = c_ + "/Downloads/sentinel.apk";
  Write(sentinel, "sentinel");
  // Only this call starts the program; comparing the whole list shows none of the failed calls
  // started it.
  EXPECT_TRUE(watcher_->HandOff(kSuiteInstallerId, sentinel));
  ASSERT_TRUE(Eventually([&] { return !HandedOver().empty(); }));
  EXPECT_EQ(HandedOver(), (std::vector<std::vector<std::string>>{Arguments(sentinel)}));
}

TEST_F(AppWatcherTest, SameContentFromManyThreadsIsNewOnlyOnce) {
  std::string package = c_ + "/Downloads/race.apk";
  // A larger file keeps the threads digesting side by side for longer, so their check-and-record
  // steps overlap.
  Write(package, std::string(100000, 'r'));
  std::atomic<int> fresh{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (watcher_->IsNewPackage(package)) ++fresh;
    });
  }
  for (auto& t : threads) t.join();
  // Exactly one thread may see the content as new, so checking and recording a digest must act as
  // one step across threads.
  EXPECT_EQ(fresh.load(), 1);
}

TEST(AppWatcherMd5Test, DigestOfTheFileOrEmpty) {
  const platform::testing::TempFolder folder("lt-md5");
  const std::string path = folder.File("file");
  struct Case {
    std::string content, md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string(1024, 'a'), Md5Hex(std::string(1024, 'a'))},  // one whole block
      {std::string(3000, 'b'), Md5Hex(std::string(3000, 'b'))},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::testing::WriteFile(path, c.content));
    // Digests come back as lower-case hex in a wide string.
    EXPECT_EQ(AppWatcher::GetFileMd5(path), codepage::Utf8ToWide(c.md5));
  }
  fs::remove(path);
  // A file that cannot be read gives an empty digest.
  EXPECT_EQ(AppWatcher::GetFileMd5(path), L"");
  // The text starts with a space and quotes the path, so a path with spaces stays one argument of
  // the four the process tests check.
  EXPECT_EQ(AppWatcher::HandOffArguments("/d/g.apk"), " AppDwnInstallWnd 5x -AppPath \"/d/g.apk\"");
}

}  // namespace
}  // namespace webbridge

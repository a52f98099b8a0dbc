// The hand-off with what only the POSIX file system has: names that are no
// valid text, FIFOs, links to devices and file modes.
#include "webbridge/watch/app_watcher_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "platform/process.h"
#include "platform/testing/eventually.h"

namespace webbridge {
namespace {

using platform::testing::Eventually;
using namespace webbridge::testing;

namespace fs = std::filesystem;

TEST_F(AppWatcherTest, NamesThatAreNoValidTextAreHandedOverByTheirBytes) {
  watcher_->ApplyWatchSetting();
  ASSERT_TRUE(Eventually([&] { return WatchingC(); }));
  // GBK bytes and a stray 0xFF: no UTF-8 text, yet a name the system knows.
  const std::string gbk = c_ + "/Downloads/\xd3\xce\xcf\xb7.apk";
  const std::string stray = c_ + "/Downloads/app\xff.apk";
  Download(gbk, "gbk");
  Download(stray, "stray");
  ASSERT_TRUE(Eventually([&] { return HandedOver().size() == 2; }));
  auto runs = HandedOver();
  std::sort(runs.begin(), runs.end());  // the two programs may record in either order
  EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{Arguments(stray), Arguments(gbk)}));
  // Shown in the log with replacement characters.
  EXPECT_TRUE(Eventually([&] { return LogText().find(L"app\uFFFD.apk") != std::wstring::npos; }))
      << codepage::WideToUtf8(LogText());
}


TEST_F(AppWatcherTest, OnlyRegularFilesArePackages) {
  watcher_->ApplyWatchSetting();
  ASSERT_TRUE(Eventually([&] { return WatchingC(); }));
  // A named pipe and a link to an endless device, each renamed to a package
  // name: neither may hold up the drive's watch.
  const std::string pipe = c_ + "/Downloads/p.apk";
  auto mkfifo = platform::StartProcess("/usr/bin/mkfifo", "\"" + pipe + ".crdownload\"", "",
                                       platform::ShowWindow::Hidden);
  ASSERT_NE(mkfifo, nullptr) << "mkfifo (coreutils) is needed";
  ASSERT_TRUE(mkfifo->Wait(10000));
  fs::rename(pipe + ".crdownload", pipe);
  const std::string endless = c_ + "/Downloads/z.apk";
  fs::create_symlink("/dev/zero", endless + ".crdownload");
  fs::rename(endless + ".crdownload", endless);
  // A package after them, on the same watch, is handed over.
  const std::string real = c_ + "/Downloads/real.apk";
  Download(real, "real");
  ASSERT_TRUE(Eventually([&] { return HandedOver().size() == 1; }));
  EXPECT_EQ(HandedOver()[0], Arguments(real));
  for (const std::string& path : {pipe, endless})
    EXPECT_NE(LogText().find(L"安装包不是可读的普通文件:" + codepage::Utf8ToWide(path)), std::wstring::npos);
  SetBrowserInstall("1");
  watcher_->ApplyWatchSetting();
  EXPECT_FALSE(watcher_->running());
}


TEST_F(AppWatcherTest, AProgramTheSystemCannotRunIsAnErrorAndStartsNothing) {
  Write(c_ + "/Downloads/e.apk", "e");
  fs::permissions(suite_ + "/Mivora.exe", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(watcher_->HandOff(kSuiteInstallerId, c_ + "/Downloads/e.apk"));
  EXPECT_NE(LogText().find(L"启动程序失败:"), std::wstring::npos) << codepage::WideToUtf8(LogText());
  fs::permissions(suite_ + "/Mivora.exe", fs::perms::owner_all);

  // A hand-off that works, after it: it is the only start.
  std::string sentinel = c_ + "/Downloads/sentinel.apk";
  Write(sentinel, "sentinel");
  EXPECT_TRUE(watcher_->HandOff(kSuiteInstallerId, sentinel));
  ASSERT_TRUE(Eventually([&] { return !HandedOver().empty(); }));
  EXPECT_EQ(HandedOver(), (std::vector<std::vector<std::string>>{Arguments(sentinel)}));
}

}  // namespace
}  // namespace webbridge

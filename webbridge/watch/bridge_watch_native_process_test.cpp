// The real bridge watching a machine root, where Linux shows what it holds
// open (/proc) and can take a superuser's right to read any folder (setpriv).
#include <thread>

#include "webbridge/watch/testing/bridge_watch_fixture.h"

namespace webbridge::testing {
namespace {

class BridgeWatchNativeProcess : public BridgeWatchProcess {
 protected:
  // A package far too large to digest within the test, being digested: the
  // bridge has it open. Sparse, so it costs no disk.
  std::string StartLongDigest() {
    std::string package = c_ + "/Downloads/huge.apk";
    std::ofstream(package + ".crdownload", std::ios::binary) << "head";
    fs::resize_file(package + ".crdownload", kHugePackageBytes);
    fs::rename(package + ".crdownload", package);
    EXPECT_TRUE(Eventually([&] { return BridgeHasOpen(package); }, 20s))
        << "the bridge never opened " << package << "\n" << View();
    return package;
  }
  bool BridgeHasOpen(const std::string& path) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(bridge_->pid()) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code linkError;
      if (fs::read_symlink(it->path(), linkError) == path) return true;
    }
    return false;
  }
  static constexpr std::uintmax_t kHugePackageBytes = std::uintmax_t{32} << 30;
  // Far below what digesting the huge package takes, far above a stop.
  static constexpr auto kStopBound = 10s;

  // Whether a folder without permissions stops this process from reading it
  // (not so for a superuser).
  bool PermissionsBindUs() {
    std::string probe = root_ + "/permission-probe";
    fs::create_directories(probe);
    fs::permissions(probe, fs::perms::none);
    std::error_code ec;
    fs::directory_iterator it(probe, ec);
    fs::permissions(probe, fs::perms::owner_all);
    fs::remove(probe);
    return static_cast<bool>(ec);
  }

  // A bridge bound by folder permissions: through setpriv without the
  // capabilities that let a superuser read any folder.
  void StartBridgeBoundByPermissions() {
    if (PermissionsBindUs()) return StartBridge();
    ASSERT_TRUE(fs::exists(SETPRIV))
        << "running with the right to read any folder: setpriv (util-linux) is needed "
           "to run the bridge without it";
    StartBridge(SETPRIV, "--bounding-set=-dac_override,-dac_read_search -- \"" WEBBRIDGE_EXE "\" ");
  }
};

TEST_F(BridgeWatchNativeProcess, SwitchingWatchingOffDuringADigestNeitherWaitsNorHandsItOver) {
  std::string huge = StartLongDigest();
  SetBrowserInstall("1");
  auto before = std::chrono::steady_clock::now();
  SignalSettingChanged();  // a send: returns once the bridge has handled it
  EXPECT_LT(std::chrono::steady_clock::now() - before, kStopBound);
  EXPECT_EQ(Count(View(), "关闭文件夹监听"), 1u) << View();
  EXPECT_FALSE(BridgeHasOpen(huge));

  SetBrowserInstall("0");
  SignalSettingChanged();
  ASSERT_TRUE(Eventually([&] { return Count(View(), "开始监听c:\\") == 2; })) << View();
  HandOverSentinel();
  EXPECT_EQ(HandedOver(), std::vector<std::string>{c_ + "/Downloads/sentinel.apk"});
}

TEST_F(BridgeWatchNativeProcess, ClosingTheBridgeDuringADigestEndsItAtOnceWithoutAHandOver) {
  StartLongDigest();
  platform::WindowHandle window = platform::FindWindowByClass(kWindowClass);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(platform::PostMessage(window, platform::WM_CLOSE, 0, 0));
  ASSERT_TRUE(bridge_->Wait(std::chrono::milliseconds(kStopBound).count()));
  EXPECT_EQ(bridge_->ExitCode(), 0u);

  StartBridge();
  HandOverSentinel();
  EXPECT_EQ(HandedOver(), std::vector<std::string>{c_ + "/Downloads/sentinel.apk"});
}

TEST_F(BridgeWatchNativeProcess, FoldersThatBecomeReadableAreWatched) {
  bridge_->Terminate(1);
  ASSERT_TRUE(bridge_->Wait(10000));
  // A folder on a watched drive, and a whole drive, unreadable at start.
  std::string folder = c_ + "/Downloads/locked";
  std::string drive = root_ + "/media/locked";
  WriteRootFile("drives.ini", "[C]\nPath=drives/c\n[F]\nPath=media/locked\nType=removable\n");
  for (const std::string& path : {folder, drive}) {
    fs::create_directories(path + "/inner");
    fs::permissions(path, fs::perms::none);
  }
  StartBridgeBoundByPermissions();
  ASSERT_TRUE(Eventually([&] { return Count(View(), "部分文件夹无法监听:c:\\") == 1; })) << View();

  for (const std::string& path : {folder, drive}) fs::permissions(path, fs::perms::owner_all);
  ASSERT_TRUE(Eventually([&] { return Count(View(), "开始监听f:\\") == 1; })) << View();
  // Their subfolders too, which could not even be seen before.
  WaitUntilWatched(folder + "/inner");
  std::vector<std::string> packages{folder + "/inner/a.apk", drive + "/inner/b.apk"};
  for (const std::string& package : packages) Download(package, package + ".crdownload", package);
  ASSERT_TRUE(Eventually([&] {
    std::vector<std::string> handed;
    for (const std::string& p : HandedOver())
      if (!IsProbe(p)) handed.push_back(p);
    std::sort(handed.begin(), handed.end());
    return handed == packages;
  })) << ::testing::PrintToString(HandedOver());
}

}  // namespace
}  // namespace webbridge::testing

// The real bridge watching a machine root, with the stand-in suite installed:
// what the package-install program is started with.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/testing/eventually.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "platform/testdata/temp_machine_root.h"
#include "platform/testing/environment.h"
#include "tools/suite-sim/record.h"
#include "webbridge/shell/bridge_window.h"

namespace webbridge {
namespace {

using platform::testing::Eventually;
using platform::testing::ReadFileBytes;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class BridgeWatchProcess : public platform::testing::TempMachineRoot {
 protected:
  void SetUp() override {
    TempMachineRoot::SetUp();
    c_ = root_ + "/drives/c";
    usb_ = root_ + "/media/usb";
    WriteRootFile("drives.ini", "[C]\nPath=drives/c\n[E]\nPath=media/usb\nType=removable\n");
    fs::create_directories(c_ + "/Downloads");
    std::string error;
    auto install = platform::StartProcess(
        SUITE_SIM, "install --root \"" + root_ + "\" --edition 1 --dir \"" + c_ + "/Suite\"", "",
        platform::ShowWindow::Hidden, &error);
    ASSERT_NE(install, nullptr) << error;
    ASSERT_TRUE(install->Wait(30000));
    ASSERT_EQ(install->ExitCode(), 0u);
    settings_ = root_ + "/Users/Public/Documents/DoRevide/Zu ZE Zivud/RunTime/UserSetting.ini";
    view_ = root_ + "/view.txt";
    platform::testing::SetEnvironment("LUMITRACK_LOG_VIEW_FILE", view_);
    StartBridge();
  }
  // A bridge watching the drives, with a view of its own; when permissions
  // should bind it, through setpriv without the capabilities that let a
  // superuser read any folder.
  void StartBridge(bool permissionsBind = false) {
    fs::remove(view_);
    std::string error;
    const std::string arguments = "-testZu open -filewatch open -webwatch close";
    if (permissionsBind && !PermissionsBindUs()) {
      ASSERT_TRUE(fs::exists(SETPRIV))
          << "running with the right to read any folder: setpriv (util-linux) is needed "
             "to run the bridge without it";
      bridge_ = platform::StartProcess(
          SETPRIV, "--bounding-set=-dac_override,-dac_read_search -- \"" WEBBRIDGE_EXE "\" " + arguments,
          "", platform::ShowWindow::Hidden, &error);
    } else {
      bridge_ = platform::StartProcess(WEBBRIDGE_EXE, arguments, "", platform::ShowWindow::Hidden, &error);
    }
    ASSERT_NE(bridge_, nullptr) << error;
    ASSERT_TRUE(Eventually([&] { return Count(View(), "开始监听c:\\") == 1; })) << View();
  }
  void TearDown() override {
    if (bridge_ && bridge_->ExitCode() == platform::kStillActive) bridge_->Terminate(1);
    platform::testing::UnsetEnvironment("LUMITRACK_LOG_VIEW_FILE");
    TempMachineRoot::TearDown();
  }

  std::string View() { return ReadFileBytes(view_); }

  // The package paths the install program was started with, in order; every
  // start must carry exactly the hand-off's arguments.
  std::vector<std::string> HandedOver() {
    std::vector<std::string> packages;
    for (const auto& line : suite_sim::ReadRecord(root_ + "/suite-sim/record.jsonl")) {
      if (line.Get("program") != "Mivora.exe" || line.Get("event") != "start") continue;
      EXPECT_EQ(line.argv.size(), 4u);
      if (line.argv.size() != 4) continue;
      EXPECT_EQ(line.argv[0], "AppDwnInstallWnd");
      EXPECT_EQ(line.argv[1], "5x");
      EXPECT_EQ(line.argv[2], "-AppPath");
      packages.push_back(line.argv[3]);
    }
    return packages;
  }
  bool HandedOverCount(size_t n) {
    return Eventually([&] { return HandedOver().size() >= n; });
  }

  static void Download(const std::string& package, const std::string& partial,
                       const std::string& bytes) {
    fs::create_directories(fs::path(package).parent_path());
    std::ofstream(partial, std::ios::binary) << bytes;
    fs::rename(partial, package);
  }
  void SetBrowserInstall(const char* value) {
    fs::create_directories(fs::path(settings_).parent_path());
    std::ofstream(settings_) << "[SoftSetting]\r\nBrowserInstall=" << value << "\r\n";
  }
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
  // Downloads a sentinel and waits until it is handed over: what was to be
  // handed over before it has been.
  void HandOverSentinel() {
    std::string sentinel = c_ + "/Downloads/sentinel.apk";
    Download(sentinel, sentinel + ".crdownload", "sentinel");
    ASSERT_TRUE(Eventually([&] {
      auto packages = HandedOver();
      return std::find(packages.begin(), packages.end(), sentinel) != packages.end();
    })) << View();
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

  static bool IsProbe(const std::string& path) {
    return fs::path(path).filename().string().starts_with("probe");
  }
  // A folder is watched once a probe download in it is handed over; each
  // probe has content of its own.
  void WaitUntilWatched(const std::string& folder) {
    ASSERT_TRUE(Eventually([&] {
      std::string probe = folder + "/probe" + std::to_string(probes_) + ".apk";
      Download(probe, probe + ".crdownload", "probe " + std::to_string(probes_++));
      for (const std::string& p : HandedOver())
        if (fs::path(p).parent_path() == folder && IsProbe(p)) return true;
      return false;
    })) << View();
  }

  // The request another program sends after changing the setting.
  void SignalSettingChanged() {
    platform::WindowHandle window = platform::FindWindowByClass(kWindowClass);
    ASSERT_NE(window, 0u);
    platform::SendCopyData(window, kWatchSettingChanged, 0, "", 0);
  }

  std::string c_, usb_, settings_, view_;
  std::unique_ptr<platform::Process> bridge_;
  int probes_ = 0;
};

TEST_F(BridgeWatchProcess, FinishedDownloadsAreHandedOverOncePerContent) {
  std::string sub = c_ + "/Downloads/made-after-start";
  fs::create_directories(sub);
  WaitUntilWatched(sub);
  auto packages = [&] {
    std::vector<std::string> kept;
    for (const std::string& p : HandedOver())
      if (!IsProbe(p)) kept.push_back(p);
    std::sort(kept.begin(), kept.end());
    return kept;
  };
  std::string game = sub + "/game.apk";
  Download(game, game + ".crdownload", "game");

  std::string upper = c_ + "/Downloads/Game.APK";
  Download(upper, c_ + "/Downloads/Game.APK.Partial", "upper");
  Download(c_ + "/Downloads/a.apk", c_ + "/Downloads/a.tmp", "tmp");
  std::ofstream(c_ + "/Downloads/x.apk") << "direct";
  Download(c_ + "/Downloads/copy.apk", c_ + "/Downloads/copy.apk.crdownload", "game");
  // Hand-offs run one after the other: once the last is logged, every one
  // before it has been started.
  std::string last = c_ + "/Downloads/last.apk";
  Download(last, last + ".crdownload", "last");
  ASSERT_TRUE(Eventually([&] { return Count(View(), "[NEW] " + last) == 1; })) << View();
  std::vector<std::string> expected{game, upper, last};
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(Eventually([&] { return packages() == expected; })) << ::testing::PrintToString(packages());
  EXPECT_EQ(Count(View(), "已经发送过相同MD5值安装包"), 1u);
}

TEST_F(BridgeWatchProcess, SettingChangesSwitchWatchingOffAndOn) {
  std::string first = c_ + "/Downloads/one.apk";
  Download(first, first + ".crdownload", "same content");
  ASSERT_TRUE(HandedOverCount(1));

  SetBrowserInstall("1");
  SignalSettingChanged();
  ASSERT_TRUE(Eventually([&] { return Count(View(), "关闭文件夹监听") == 1; })) << View();
  Download(c_ + "/Downloads/off.apk", c_ + "/Downloads/off.apk.crdownload", "while off");

  SetBrowserInstall("0");
  SignalSettingChanged();
  ASSERT_TRUE(Eventually([&] { return Count(View(), "开始监听c:\\") == 2; })) << View();
  std::string again = c_ + "/Downloads/two.apk";
  Download(again, again + ".crdownload", "same content");  // handed over again
  ASSERT_TRUE(HandedOverCount(2));
  EXPECT_EQ(HandedOver(), (std::vector<std::string>{first, again}));
  EXPECT_EQ(Count(View(), "接收到监听设置变动请求"), 2u);
}

TEST_F(BridgeWatchProcess, ARemovableDriveIsWatchedOnceItsVolumeAppears) {
  // Not a wait for anything: it gives the drive time to be found missing
  // first, which the test is about; a fast machine only makes it weaker.
  std::this_thread::sleep_for(300ms);
  fs::create_directories(usb_);
  ASSERT_TRUE(Eventually([&] { return Count(View(), "开始监听e:\\") == 1; }, 3s)) << View();
  std::string package = usb_ + "/card.apk";
  Download(package, package + ".sgdownload", "card");
  ASSERT_TRUE(HandedOverCount(1));
  EXPECT_EQ(HandedOver(), std::vector<std::string>{package});
}

TEST_F(BridgeWatchProcess, SwitchingWatchingOffDuringADigestNeitherWaitsNorHandsItOver) {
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

TEST_F(BridgeWatchProcess, ClosingTheBridgeDuringADigestEndsItAtOnceWithoutAHandOver) {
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

TEST_F(BridgeWatchProcess, FoldersThatBecomeReadableAreWatched) {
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
  StartBridge(true);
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
}  // namespace webbridge


// The real bridge watching a machine root, with the stand-in suite installed:
// what the package-install program is started with.
#include "webbridge/watch/testing/bridge_watch_fixture.h"

#include <thread>

namespace webbridge::testing {
namespace {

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
  // Two folders' changes reach the bridge in no fixed order (on Windows each
  // folder is read through a handle of its own): the copy of this content
  // below must come after it.
  ASSERT_TRUE(Eventually([&] { return Count(View(), "[NEW] " + game) == 1; })) << View();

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
  EXPECT_TRUE(Eventually([&] { return packages() == expected; }))
      << ::testing::PrintToString(packages()) << View();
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

}  // namespace
}  // namespace webbridge::testing

// The status notifications: the percentages the panel is given for the
// engines' progress reports, and the tray's balloons as the notification area
// holds them (the recording tray of a desktop without a tray host).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/codepage.h"
#include "platform/testing/window_test_support.h"
#include "platform/tray.h"
#include "update/app/main_dialog.h"
#include "update/app/status_notifications.h"
#include "update/base/language_pack.h"
#include "update/base/update_commands.h"
#include "update/config/update_check.h"
#include "update/config/update_manifest.h"
#include "update/ui/tray_icon.h"
#include "update/ui/tray_resources.h"

namespace update {
namespace {

TEST(ProgressPercent, PeerToPeerCountsAreReducedBeforeTheyAreMultiplied) {
  constexpr std::int64_t kGB = 1024LL * 1024 * 1024;
  struct Case {
    std::int64_t received, total;
    std::optional<int> percent;
  } cases[] = {
      {5 * kGB, 10 * kGB, 50},   // the product of the raw counts would overflow
      {INT64_MAX / 2, INT64_MAX, 49},
      {1, 3, 33},
      {10240, 10240, 100},
      {0, 0, std::nullopt},      // a total of 0 changes nothing
      {5, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.received << " of " << c.total);
    EXPECT_EQ(P2PPercent(c.received, c.total), c.percent);
  }
}

TEST(ProgressPercent, CopiedFilesAreAPercentageOfAllAndAllIsAHundred) {
  EXPECT_EQ(SimplePercent(3, 1), 33);
  EXPECT_EQ(SimplePercent(7, 7), 100);
  EXPECT_EQ(SimplePercent(200, 199), 99);
  EXPECT_EQ(SimplePercent(0, 0), std::nullopt);
}

TEST(ProgressPercent, SegmentReportsOfOnePercentAreNotShownAndNoneAbove99) {
  EXPECT_EQ(SegmentPercentToShow(0), std::nullopt);
  EXPECT_EQ(SegmentPercentToShow(1), std::nullopt);
  EXPECT_EQ(SegmentPercentToShow(2), 2);
  EXPECT_EQ(SegmentPercentToShow(100), 99);
}

class MainDialogTray : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::EnsureApplication();
    // The built-in texts, loaded as a language file would be.
    const auto file = std::filesystem::temp_directory_path() / "main_dialog_tray_language.txt";
    std::ofstream(file, std::ios::binary) << codepage::Utf8ToAcp(LanguagePack::TemplateUtf8());
    LanguagePack::Instance().Load(file.string());
    std::filesystem::remove(file);
    dialog_.CreateWindows();
  }
  void TearDown() override { dialog_.Destroy(); }

  void TrayEvent(std::intptr_t event) { dialog_.Send(UM_TRAY_NOTIFY, IDR_TRAYICON, event); }
  // The balloon shown over the dialog's icon, "" for none.
  std::wstring Balloon() const {
    for (const auto& icon : platform::CurrentTrayIcons())
      if (icon.window == dialog_.handle() && icon.balloonShown) return icon.balloonText;
    return L"";
  }

  CUpdateMainDlg dialog_{OptionFlags{}};
};

TEST_F(MainDialogTray, AHoverShowsTheStatusAtMostOnceIn4Seconds) {
  const std::wstring checking = codepage::AcpToWide(LanguagePack::Instance().Get(Update1001));
  ASSERT_FALSE(checking.empty());
  TrayEvent(platform::WM_MOUSEMOVE);
  EXPECT_EQ(Balloon(), checking);

  // A right-button press hides it; another hover at once shows nothing.
  TrayEvent(platform::WM_RBUTTONDOWN);
  EXPECT_EQ(Balloon(), L"");
  TrayEvent(platform::WM_MOUSEMOVE);
  EXPECT_EQ(Balloon(), L"");

  // Four seconds after the first hover the next one shows it again.
  EXPECT_TRUE(platform::testing::PumpUntil([&] {
    TrayEvent(platform::WM_MOUSEMOVE);
    return Balloon() == checking;
  }, 20000));
}

// The worker fills the process-wide manifest in place while the tray is
// hovered; the tray reads only the copy handed to the dialog's thread once
// the manifest is final.
TEST_F(MainDialogTray, AHoverTellsOfTheUpdateOnlyOnceTheWorkerHandedItsManifestOver) {
  const std::wstring checking = codepage::AcpToWide(LanguagePack::Instance().Get(Update1001));
  const std::wstring updating = codepage::AcpToWide(LanguagePack::Instance().Formatted(Update1003));
  ASSERT_NE(checking, updating);
  // Arms the hover again each time, as a start from the tray does.
  auto hover = [&] {
    dialog_.Send(UM_UPDATE_COMMAND, CMD_SHOW_FROM_TRAY, 0);
    return Balloon();
  };
  constexpr char kAnswer[] =
      "<UpdateInfo><NeedUpdate>1</NeedUpdate><VersionCode>3.1.0.0</VersionCode><ChangeLog>changes</ChangeLog>"
      "<DownloadUrl>http://127.0.0.1/update.zip</DownloadUrl></UpdateInfo>";
  constexpr int kHoversWhileFilling = 50;

  UpdateManifest& filled = GetUpdateManifest();
  std::atomic<int> hovers{0};
  std::atomic<bool> handedOver{false};
  std::thread worker([&] {
    EXPECT_TRUE(ParseManifest(kAnswer, &filled));
    // Again and again while the tray is hovered that many more times.
    for (const int before = hovers.load(); hovers.load() < before + kHoversWhileFilling;)
      EXPECT_TRUE(ParseManifest(kAnswer, &filled));
    dialog_.ManifestReady(filled);
    filled = UpdateManifest{};  // the dialog's copy is its own
    handedOver = true;
  });
  bool onlyChecking = true;
  while (!handedOver) {
    onlyChecking = hover() == checking && onlyChecking;
    ++hovers;
  }
  worker.join();
  EXPECT_TRUE(onlyChecking);  // nothing of the manifest before the hand-over
  EXPECT_TRUE(platform::testing::PumpUntil([&] { return hover() == updating; }));
}

TEST_F(MainDialogTray, TheStatusBalloonGoesAfterFiveSeconds) {
  dialog_.ShowStatusBalloonNow("status");
  EXPECT_EQ(Balloon(), L"status");
  EXPECT_TRUE(platform::testing::PumpUntil([&] { return Balloon().empty(); }, 20000));
}

}  // namespace
}  // namespace update

/*
 * Holds the fixed table of suite editions that one updater binary can serve, and picks the running
 * edition by which launcher program lies beside the updater. Each row carries one edition's
 * program names, mutex and window-class names, built-in server and home page addresses and folder
 * names; rows that share a deployment point at the same address constants. DetectEdition tries the
 * rows in table order, so the earliest row wins when several launchers are present, and a folder
 * with none gets the first row. The rows are constexpr static data handed out by reference or
 * span, so pointers to them stay valid for the whole run.
 */
#include "update/profile/product_editions.h"

#include "platform/file_io.h"

namespace update {
namespace {

// Built-in update server shared by the rows of client types 1, 11, 7 and 5; Servers.ini beside the
// updater can override it per edition.
constexpr char kMakerUpdateServer[] = "http://update.lumitrack.com";
// Home page shared by client types 1 and 11; client types 7 and 5 have an empty home page instead.
constexpr char kMakerHomePage[] = "http://zu.lumitrack.com/";
// Update server and home page used only by the client type 2 row.
constexpr char kTallbirdUpdateServer[] = "http://upgrade.tallbirdsuite.com";
constexpr char kTallbirdHomePage[] = "http://www.tallbirdsuite.com/";
// Update server and home page used only by the client type 9 row.
constexpr char kOrvalisUpdateServer[] = "http://update.orvalissuite.com";
constexpr char kOrvalisHomePage[] = "http://www.orvalissuite.com/";

// Row order is detection order. For example, a folder holding the launchers of client types 9 and
// 7 detects 7, whose row comes first. A field an edition lacks is an empty string; only
// dataSubfolder uses nullptr, in the client type 5 row, to keep that edition's data beside the
// updater. The mutex and window-class strings must match what the suite's own programs use, so
// they are compared as they stand.
constexpr Edition kEditions[] = {
    {
        .clientType = "1",
        .launcherExe = "Zu ZE Zivud.exe",
        .dataSubfolder = "Zu ZE Zivud/",
        .suiteFolder = "Zu ZE Zivud/",
        .hasConfigFolder = true,
        .hasFeedbackFolder = true,
        .hasSkin = true,
        .mainExe = "DoRevide.exe",
        .bridgeExe = "webbridge.exe",
        .deviceServiceExe = "VeZorevoDavaruRodozer.exe",
        .deviceNoticeExe = "ZuZoruzoZediza.exe",
        .androidHelperExe = "androidinterface.exe",
        .suiteInstanceMutex = "3.0RestructPCSuite_INSTANCE_MUTEXProductZu",
        .updateCloseMutex = "ZuHelperStd3.0RestructMobileDeviceHelper_UPDATECLOSE_MUTEX",
        .suiteWindowClass = "ZuHelperStd3.0RestructMobileDeviceHelper_INSTANCE_MUTEX",
        .instanceMutexName = "TZB9EA8B_69BF_5BF1_B3FD_CDDF68F89525",
        .installingMutexName = "TZB9EA8B_69BF_5BF1_B3FD_CDDFD78G4U5D",
        .suiteRunningMutexName = "TZB9EA8B_69BF_5BF1_B3FD_CDDF68F100705",
        .feedbackCloseMutexName = "ZuCloseFeedBackMutex",
        .updateServer = kMakerUpdateServer,
        .homePage = kMakerHomePage,
        .languagePrefix = "Products/Zu/",
        .folderName = "Zu ze zivud",
        .startLogLine = "start Zu",
    },
    {
        .clientType = "11",
        .launcherExe = "Larkspur PC Suite.exe",
        .dataSubfolder = "Larkspur PC Suite/",
        .suiteFolder = "Larkspur PC Suite/",
        .hasConfigFolder = false,
        .hasFeedbackFolder = true,
        .hasSkin = true,
        .mainExe = "LarkspurMobile.exe",
        .bridgeExe = "",
        .deviceServiceExe = "LarkspurMobileDeviceService.exe",
        .deviceNoticeExe = "LarkspurDeviceNotice.exe",
        .androidHelperExe = "androidinterface.exe",
        .suiteInstanceMutex = "ZuHelperLarkspur3.0RestructPCSuite_INSTANCE_MUTEX",
        .updateCloseMutex = "ZuHelperLarkspur3.0RestructMobileDeviceHelper_UPDATECLOSE_MUTEX",
        .suiteWindowClass = "ZuHelperLarkspur3.0RestructMobileDeviceHelper_INSTANCE_MUTEX",
        .instanceMutexName = "TZB9EA8B_69BF_5BF1_B3FD_CDDF68F89525_Larkspur",
        .installingMutexName = "TZB9EA8B_69BF_5BF1_B3FD_CDDFD78G4U5D_Larkspur",
        .suiteRunningMutexName = "TZB9EA8B_69BF_5BF1_B3FD_CDDF68F100705_Larkspur",
        .feedbackCloseMutexName = "LarkspurCloseFeedBackMutex",
        .updateServer = kMakerUpdateServer,
        .homePage = kMakerHomePage,
        .languagePrefix = "Products/Larkspur/",
        .folderName = "Larkspur pc suite",
        .startLogLine = "start Larkspur",
    },
    {
        .clientType = "2",
        .launcherExe = "Tallbird PC Suite.exe",
        .dataSubfolder = "Tallbird/",
        .suiteFolder = "Tallbird/",
        .hasConfigFolder = false,
        .hasFeedbackFolder = true,
        .hasSkin = false,
        .mainExe = "Tallbird.exe",
        .bridgeExe = "",
        .deviceServiceExe = "TallbirdDeviceService.exe",
        .deviceNoticeExe = "",
        .androidHelperExe = "",
        .suiteInstanceMutex = "ZuHelperTallbird3.0RestructMobileDeviceHelper_INSTANCE_MUTEX",
        .updateCloseMutex = "ZuHelperTallbird3.0RestructMobileDeviceHelper_UPDATECLOSE_MUTEX",
        .suiteWindowClass = "ZuHelperTallbird3.0RestructMobileDeviceHelper_INSTANCE_MUTEX",
        .instanceMutexName = "TZB9EA8B_69BF_5BF1_B3FD_KLJKLSDFSD4F7895",
        .installingMutexName = "TZB9EA8B_69BF_5BF1_B3FD_K2UY3IOF9506",
        .suiteRunningMutexName = "TZB9EA8B_69BF_5BF1_B3FD_1789789IIYH",
        .feedbackCloseMutexName = "TallbirdCloseFeedBackMutex",
        .updateServer = kTallbirdUpdateServer,
        .homePage = kTallbirdHomePage,
        .languagePrefix = "Products/Tallbird/",
        .folderName = "Tallbird",
        .startLogLine = "start Tallbird",
    },
    {
        .clientType = "7",
        .launcherExe = "Unfetter.exe",
        .dataSubfolder = "Unfetter/",
        .suiteFolder = "Unfetter/",
        .hasConfigFolder = false,
        .hasFeedbackFolder = false,
        .hasSkin = false,
        .mainExe = "Unfetter.exe",
        .bridgeExe = "",
        .deviceServiceExe = "",
        .deviceNoticeExe = "",
        .androidHelperExe = "",
        .suiteInstanceMutex = "MUTEX_ZuUNFETTER",
        .updateCloseMutex = "MUTEX_CLOSE_ZuUNFETTER",
        .suiteWindowClass = "Unfetter12345678901",
        .instanceMutexName = "TZB9EA8B_69BF_5BF1_D3FD_AA478DFKLJW18787",
        .installingMutexName = "TZB9EA8B_69BF_AAF1_B3FD_DSJU44556LNJK",
        .suiteRunningMutexName = "",
        .feedbackCloseMutexName = "",
        .updateServer = kMakerUpdateServer,
        .homePage = "",
        .languagePrefix = "",
        .folderName = "Zu ze zivud",
        .startLogLine = "start Unfetter",
    },
    {
        .clientType = "5",
        .launcherExe = "Outfitter.exe",
        .dataSubfolder = nullptr,
        .suiteFolder = "Lumitrack/ZuOutfitter/",
        .hasConfigFolder = false,
        .hasFeedbackFolder = false,
        .hasSkin = false,
        .mainExe = "Outfitter.exe",
        .bridgeExe = "",
        .deviceServiceExe = "",
        .deviceNoticeExe = "",
        .androidHelperExe = "",
        .suiteInstanceMutex = "MUTEX_ZuInstaller",
        .updateCloseMutex = "MUTEX_CLOSE_ZuInstaller",
        .suiteWindowClass = "ZuInstaller12345678901",
        .instanceMutexName = "TZB9EA8B_69BF_Installer_AA478DFKLJW18787",
        .installingMutexName = "TZB9EA8B_69BF_Installer_DSJU44556LNJK",
        .suiteRunningMutexName = "",
        .feedbackCloseMutexName = "",
        .updateServer = kMakerUpdateServer,
        .homePage = "",
        .languagePrefix = "",
        .folderName = "Zu ze zivud",
        .startLogLine = "start installer",
    },
    {
        .clientType = "9",
        .launcherExe = "Orvalis PC Suite.exe",
        .dataSubfolder = "Orvalis/",
        .suiteFolder = "Orvalis/",
        .hasConfigFolder = false,
        .hasFeedbackFolder = false,
        .hasSkin = false,
        .mainExe = "Orvalis.exe",
        .bridgeExe = "",
        .deviceServiceExe = "OrvalisDeviceService.exe",
        .deviceNoticeExe = "",
        .androidHelperExe = "",
        .suiteInstanceMutex = "ZuHelperOrvalis3.0RestructMobileDeviceHelper_INSTANCE_MUTEX",
        .updateCloseMutex = "ZuHelperOrvalis3.0RestructMobileDeviceHelper_UPDATECLOSE_MUTEX",
        .suiteWindowClass = "ZuHelperOrvalis3.0RestructMobileDeviceHelper_INSTANCE_MUTEX",
        .instanceMutexName = "TZB9EA8B_69BF_Orvalis_AA478DFKLJW18787",
        .installingMutexName = "TZB9EA8B_69BF_Orvalis_DSJU44556LNJK",
        .suiteRunningMutexName = "TZB9EA8B_69BF_Orvalis_1789789IIYH",
        .feedbackCloseMutexName = "",
        .updateServer = kOrvalisUpdateServer,
        .homePage = kOrvalisHomePage,
        .languagePrefix = "Products/Orvalis/",
        .folderName = "Orvalis",
        .startLogLine = "start Orvalis",
    },
};

}  // namespace

// A span over the whole static array in table order. ProductProfile's default edition is its
// front(), the same row DetectEdition falls back to.
std::span<const Edition> Editions() { return kEditions; }

// The launcher name is appended to updaterFolder directly, so the folder must already end in a
// separator; BuildProductProfile passes it through WithSlash first.
const Edition& DetectEdition(const std::string& updaterFolder) {
  for (const Edition& e : kEditions) {
    // Only existence is checked. With the launchers of client types 2 and 1 both present, the
    // client type 1 row is reached first and wins.
    if (platform::FileExists(updaterFolder + e.launcherExe)) return e;
  }
  // There is no failure case: a folder with no known launcher still builds the client type 1
  // profile.
  return kEditions[0];
}

}  // namespace update

#include "platform/file_io.h"

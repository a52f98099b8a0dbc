/*
 * Tests profile building against a machine root prepared by ProfileTest, which provides launchers
 * beside an updater folder, ProductCfg.ini under the common data folder, theme XML, Servers.ini
 * and environment variables. Most tests build a profile with BuildProductProfile and compare its
 * derived paths, language settings, server addresses and log lines. Others call the pieces alone:
 * ReduceDoubledSeparators, ReadHeaderForeColor, OptionFlags, ParseServerBase and
 * GetFileVersionText. Local paths map a Windows drive letter to a folder under root_ + "/drives/",
 * which is what Drive() yields.
 */
#include "update/profile/product_profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/codepage.h"
#include "platform/drives.h"
#include "platform/proxy.h"
#include "platform/testing/environment.h"
#include "platform/testing/run_program.h"
#include "update/profile/document_path.h"
#include "update/profile/option_flags.h"
#include "update/profile/profile_test_support.h"
#include "update/profile/server_config.h"
#include "update/profile/skin_theme.h"

namespace update {
namespace {

using ::testing::ElementsAre;
using testing::LogCapture;
using testing::ProfileTest;
using testing::WriteFileText;
namespace fs = std::filesystem;

// One launcher layout and the edition values its detection must produce.
struct DetectionCase {
  std::vector<std::string> launchers;
  std::string clientType;
  std::string dataSubfolder;  // under common application data; "" = the updater folder
  std::string startLine;
};

TEST_F(ProfileTest, EditionIsTheFirstLauncherFoundBesideTheUpdater) {
  // The first case has no launcher and gets row 0. The second has two launchers, and the earlier
  // table row wins over the list order. The last case has launchers of client types 9 and 7, and
  // 7's row comes first.
  const DetectionCase cases[] = {
      {{}, "1", "Zu ZE Zivud/", "start Zu"},
      {{"Tallbird PC Suite.exe", "Zu ZE Zivud.exe"}, "1", "Zu ZE Zivud/", "start Zu"},
      {{"Zu ZE Zivud.exe"}, "1", "Zu ZE Zivud/", "start Zu"},
      {{"Larkspur PC Suite.exe"}, "11", "Larkspur PC Suite/", "start Larkspur"},
      {{"Tallbird PC Suite.exe"}, "2", "Tallbird/", "start Tallbird"},
      {{"Unfetter.exe"}, "7", "Unfetter/", "start Unfetter"},
      {{"Outfitter.exe"}, "5", "", "start installer"},
      {{"Orvalis PC Suite.exe"}, "9", "Orvalis/", "start Orvalis"},
      {{"Orvalis PC Suite.exe", "Unfetter.exe"}, "7", "Unfetter/", "start Unfetter"},
  };
  int n = 0;
  for (const DetectionCase& c : cases) {
    SCOPED_TRACE(c.clientType + " from case " + std::to_string(n));
    // Each case gets a fresh updater folder, so launchers added by earlier cases cannot take part
    // in detection.
    updater_ = root_ + "/drives/c/Suite" + std::to_string(n++) + "/";
    fs::create_directories(updater_);
    for (const std::string& launcher : c.launchers) AddLauncher(launcher);

    LogCapture log;
    ProductProfile p = BuildProductProfile(updater_);
    EXPECT_EQ(p.edition->clientType, c.clientType);
    // Only the client type 5 row has no data subfolder, so only there do the data files lie beside
    // the updater.
    const std::string data = c.dataSubfolder.empty() ? updater_ : ProgramData(c.dataSubfolder);
    EXPECT_EQ(p.dataFolder, data);
    EXPECT_EQ(p.productConfigFile, data + "ProductCfg.ini");
    EXPECT_EQ(p.loadingImageFolder, data + "LoadingImg/");
    EXPECT_TRUE(fs::is_directory(p.loadingImageFolder));
    EXPECT_EQ(p.launcherPath, updater_ + p.edition->launcherExe);
    EXPECT_THAT(log.Messages(), ::testing::Contains(c.startLine));
  }
}

TEST_F(ProfileTest, DefaultEditionFields) {
  // A DocumentPath in the default edition's config makes the documents folder come from the config
  // branch, not the registry.
  WriteProductConfig(ProgramData("Zu ZE Zivud/"), "[Pop]\r\nDocumentPath=C:\\Users\\x\\Documents\r\n");
  ProductProfile p = BuildProductProfile(updater_);
  const std::string docs = Drive('c') + "/Users/x/Documents/";
  const std::string suite = docs + "Zu ZE Zivud/";
  EXPECT_EQ(p.documentsFolder, docs);
  EXPECT_EQ(p.updateFolder, suite + "Update/");
  EXPECT_EQ(p.downloadFolder, suite + "Update/temp/");
  EXPECT_EQ(p.localManifestPath, suite + "Update/update.xml");
  EXPECT_EQ(p.p2pLibraryPath, suite + "Update/p2pdll.dll");
  EXPECT_EQ(p.deployFile, suite + "Update/deploy.ini");
  EXPECT_EQ(p.launcherDeployFile, suite + "Update/Launcher_deploy.ini");
  EXPECT_EQ(p.configFolder, suite + "Config/");
  EXPECT_EQ(p.updateDeployFile, suite + "Config/update_deploy.ini");
  EXPECT_EQ(p.feedbackFolder, suite + "FeedBack/");
  EXPECT_EQ(p.skinConfigPath, suite + "Skin/SystemConfig.xml");
  EXPECT_EQ(p.skinFolder, suite + "Skin/");
  EXPECT_EQ(p.themeFilePath, suite + "Skin/");

  const Edition& e = *p.edition;
  // The profile stores a pointer into the static table, so comparing addresses proves it names the
  // same row.
  EXPECT_EQ(&e, &Editions()[0]) << "the table's row, not a copy";
  EXPECT_STREQ(e.launcherExe, "Zu ZE Zivud.exe");
  EXPECT_STREQ(e.mainExe, "DoRevide.exe");
  EXPECT_STREQ(e.bridgeExe, "webbridge.exe");
  EXPECT_STREQ(e.deviceServiceExe, "VeZorevoDavaruRodozer.exe");
  EXPECT_STREQ(e.deviceNoticeExe, "ZuZoruzoZediza.exe");
  EXPECT_STREQ(e.androidHelperExe, "androidinterface.exe");
  EXPECT_EQ(p.feedbackExe, "Feedback.exe");
  EXPECT_EQ(p.setupName, "/Setup.exe");
  EXPECT_EQ(p.installTimerPeriod, 300000u);
  EXPECT_STREQ(e.suiteInstanceMutex, "3.0RestructPCSuite_INSTANCE_MUTEXProductZu");
  EXPECT_STREQ(e.updateCloseMutex, "ZuHelperStd3.0RestructMobileDeviceHelper_UPDATECLOSE_MUTEX");
  EXPECT_STREQ(e.suiteWindowClass, "ZuHelperStd3.0RestructMobileDeviceHelper_INSTANCE_MUTEX");
  EXPECT_STREQ(e.instanceMutexName, "TZB9EA8B_69BF_5BF1_B3FD_CDDF68F89525");
  EXPECT_STREQ(e.installingMutexName, "TZB9EA8B_69BF_5BF1_B3FD_CDDFD78G4U5D");
  EXPECT_STREQ(e.suiteRunningMutexName, "TZB9EA8B_69BF_5BF1_B3FD_CDDF68F100705");
  EXPECT_STREQ(e.feedbackCloseMutexName, "ZuCloseFeedBackMutex");
  // checkUrl is the server plus a fixed request path; serverHost is the plain http server without
  // its scheme.
  EXPECT_EQ(p.checkUrl, "http://update.lumitrack.com/upgrade/controller.ashx?action=checkupdate");
  EXPECT_EQ(p.serverHost, "update.lumitrack.com");
  EXPECT_EQ(p.homePageUrl, "http://zu.lumitrack.com/");
  EXPECT_EQ(p.fontName, "Arial");
  EXPECT_STREQ(e.folderName, "Zu ze zivud");
}

TEST_F(ProfileTest, OutfitterKeepsItsFilesUnderTheMakerFolderAndLeavesUnsetFieldsEmpty) {
  AddLauncher("Outfitter.exe");
  // The client type 5 edition has no data subfolder, so its ProductCfg.ini is read from the
  // updater folder itself.
  WriteProductConfig(updater_, "[Pop]\r\nDocumentPath=D:\\Docs\r\n");
  ProductProfile p = BuildProductProfile(updater_);
  // This edition's suiteFolder has two levels, and Update/ hangs under both.
  EXPECT_EQ(p.updateFolder, Drive('d') + "/Docs/Lumitrack/ZuOutfitter/Update/");
  EXPECT_EQ(p.downloadFolder, p.updateFolder + "temp/");
  for (const std::string* unset : {&p.configFolder, &p.updateDeployFile, &p.feedbackFolder, &p.skinFolder,
                                   &p.themeFilePath, &p.skinConfigPath, &p.homePageUrl}) {
    EXPECT_EQ(*unset, "");
  }
  const Edition& e = *p.edition;
  for (const char* unset : {e.bridgeExe, e.deviceServiceExe, e.deviceNoticeExe, e.androidHelperExe,
                            e.suiteRunningMutexName, e.feedbackCloseMutexName}) {
    EXPECT_STREQ(unset, "");
  }
  EXPECT_STREQ(e.suiteWindowClass, "ZuInstaller12345678901");
  // With no LangType and an empty languagePrefix, the catch-all zh-CN file lies directly under the
  // updater.
  EXPECT_EQ(p.languageFilePath, updater_ + "Language/zh-CN.lang") << "no language folder prefix";
}

struct LanguageCase {
  std::string launcher;
  std::string dataSubfolder;
  std::string configLangType;  // "" writes no LangType
  std::string langType;
  std::string languageFile;  // under the updater folder
  uint32_t codePage;
  std::string feedbackPage;  // in the temporary folder; "" = none
};

TEST_F(ProfileTest, LanguageFromLangTypeWithEditionDefaults) {
  // Empty LangType gives EN-US only for client types 2 and 9. Mixed case like "zh-tw" or "Ja-jp"
  // is upper-cased before matching. "fr-FR" matches no row and becomes ZH-CN with its file, code
  // page 936 and feedback page. Client type 7 has no language prefix.
  const LanguageCase cases[] = {
      {"Tallbird PC Suite.exe", "Tallbird/", "", "EN-US", "Products/Tallbird/Language/en-US.lang", 0, ""},
      {"Orvalis PC Suite.exe", "Orvalis/", "", "EN-US", "Products/Orvalis/Language/en-US.lang", 0, ""},
      {"Zu ZE Zivud.exe", "Zu ZE Zivud/", "", "ZH-CN", "Products/Zu/Language/zh-CN.lang", 936,
       "Zu_FeedBack_Main_CN.html"},
      {"Zu ZE Zivud.exe", "Zu ZE Zivud/", "zh-tw", "ZH-TW", "Products/Zu/Language/zh-TW.lang", 0,
       "Zu_FeedBack_Main_TW.html"},
      {"Larkspur PC Suite.exe", "Larkspur PC Suite/", "fr-FR", "ZH-CN",
       "Products/Larkspur/Language/zh-CN.lang", 936, "Zu_FeedBack_Main_CN.html"},
      {"Unfetter.exe", "Unfetter/", "de-de", "DE-DE", "Language/de-de.lang", 1252, ""},
      {"Tallbird PC Suite.exe", "Tallbird/", "es-ES", "ES-ES", "Products/Tallbird/Language/es-es.lang", 1252, ""},
      {"Orvalis PC Suite.exe", "Orvalis/", "Ja-jp", "JA-JP", "Products/Orvalis/Language/ja-JP.lang", 932, ""},
  };
  int n = 0;
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.launcher + " with \"" + c.configLangType + "\"");
    updater_ = root_ + "/drives/c/Suite" + std::to_string(n++) + "/";
    AddLauncher(c.launcher);
    // Two cases share a data folder when they use the same edition. Without removal, an earlier
    // case's LangType would still be read by a later case that writes none.
    fs::remove_all(ProgramData(c.dataSubfolder));
    if (!c.configLangType.empty()) {
      WriteProductConfig(ProgramData(c.dataSubfolder), "[General]\r\nLangType=" + c.configLangType + "\r\n");
    }
    ProductProfile p = BuildProductProfile(updater_);
    EXPECT_EQ(p.langType, c.langType);
    EXPECT_EQ(p.languageFilePath, updater_ + c.languageFile);
    EXPECT_EQ(p.codePage, c.codePage);
    // The feedback page lies in the temporary folder, joined with '/'; it is empty when the
    // language row has none.
    EXPECT_EQ(p.feedbackPagePath, c.feedbackPage.empty() ? "" : platform::TempDir() + "/" + c.feedbackPage);
  }
}

TEST_F(ProfileTest, ProductConfigValuesAreReadWithTheirBufferSizes) {
  WriteProductConfig(ProgramData("Zu ZE Zivud/"),
                     "[General]\r\nFrameVersion=3.1.0.12-build-20240131\r\n"
                     "[Launcher]\r\nLauncherTimeOut=45\r\n");
  ProductProfile p = BuildProductProfile(updater_);
  // The 16-byte buffer of FrameVersion keeps 15 characters and drops the rest.
  EXPECT_EQ(p.frameVersion, "3.1.0.12-build-");  // 15 characters
  EXPECT_EQ(p.launcherTimeOut, "45");
}

struct DocumentPathCase {
  std::string configured;  // UTF-8, as ProductCfg.ini holds it
  std::string expectedUnderRoot;
};

TEST_F(ProfileTest, ConfiguredDocumentPathIsCleanedUpAndMadeLocal) {
  // In the file, the first path holds "C:\\Users\\x\\Docs//". Each "\\" becomes one backslash and
  // "//" one slash, and since the path already ends in '/', none is added. A lower-case drive
  // letter maps to the same folder as an upper-case one.
  const DocumentPathCase cases[] = {
      // Doubled backslashes and a doubled trailing slash: single separators, no extra one.
      {"C:\\\\Users\\\\x\\\\Docs//", "c/Users/x/Docs/"},
      {"D:\\Data\\我的文档", "d/Data/我的文档/"},
      {"d:/Data/", "d/Data/"},
  };
  for (const DocumentPathCase& c : cases) {
    SCOPED_TRACE(c.configured);
    WriteProductConfig(ProgramData("Zu ZE Zivud/"), "[Pop]\r\nDocumentPath=" + c.configured + "\r\n");
    ProductProfile p = BuildProductProfile(updater_);
    EXPECT_EQ(p.documentsFolder, root_ + "/drives/" + c.expectedUnderRoot);
  }
}

// A path is UTF-8 whatever the code page: in GBK bytes it would name a
// second folder that the user never sees.
TEST_F(ProfileTest, DocumentPathsStayUtf8OnAGbkSystem) {
  // Sets the system code page to GBK for the codepage layer, so a path that went through the code
  // page would differ from its UTF-8 form.
  platform::testing::SetEnvironment("LUMITRACK_CODEPAGE", "GBK");
  WriteProductConfig(ProgramData("Zu ZE Zivud/"), "[Pop]\r\nDocumentPath=D:\\我的文档\r\n");
  ProductProfile p = BuildProductProfile(updater_);
  EXPECT_EQ(p.documentsFolder, Drive('d') + "/我的文档/");
  EXPECT_EQ(p.deployFile, Drive('d') + "/我的文档/Zu ZE Zivud/Update/deploy.ini");
  // Restored so that later tests run with the default code page again.
  platform::testing::UnsetEnvironment("LUMITRACK_CODEPAGE");
}

TEST(DocumentPathCleanUp, PairsAreReducedLeftToRightWithoutOverlap) {
  // The source escapes stand for a\\b//c, which reduces to a\b/c.
  EXPECT_EQ(ReduceDoubledSeparators("a\\\\b//c"), "a\\b/c");
  // a\\\b: the first two backslashes form a pair and the third stands alone, giving two.
  EXPECT_EQ(ReduceDoubledSeparators("a\\\\\\b"), "a\\\\b");  // three become two, as Windows does
  // "////" is two pairs and becomes "//"; "\/" is no pair and stays.
  EXPECT_EQ(ReduceDoubledSeparators("a////b\\/c"), "a//b\\/c");
}

// SystemConfig.xml chooses theme 2 from the second Themes group, whose Name
// stands before its Id; the theme's first FormColor value is empty.
constexpr char kSystemConfig[] = R"(<?xml version="1.0" encoding="utf-8"?>
<SystemConfig>
  <Themes><ProductTheme><Id>1</Id><Name>Blue</Name></ProductTheme></Themes>
  <CurrentId>2</CurrentId>
  <Themes>
    <ProductTheme><Id>3</Id><Name>Green</Name></ProductTheme>
    <ProductTheme><Name>红色</Name><Id>2</Id></ProductTheme>
  </Themes>
</SystemConfig>
)";
// Only the FormColor-typed entry "12, 34,56" should be taken. The Other-typed "1,1,1" is passed
// over, the empty FormColor value gives nothing, and the later "9,9,9" is never reached.
constexpr char kTheme[] = R"(<Theme>
  <ProductThemeCommon>
    <ThemeInfo Type="Other"><FormHeaderForeColor>1,1,1</FormHeaderForeColor></ThemeInfo>
    <ThemeInfo Type="FormColor"><FormHeaderForeColor></FormHeaderForeColor></ThemeInfo>
  </ProductThemeCommon>
  <ProductThemeCommon>
    <ThemeInfo Type="FormColor"><Other/><FormHeaderForeColor>12, 34,56</FormHeaderForeColor></ThemeInfo>
    <ThemeInfo Type="FormColor"><FormHeaderForeColor>9,9,9</FormHeaderForeColor></ThemeInfo>
  </ProductThemeCommon>
</Theme>
)";

TEST_F(ProfileTest, ThemeChoosesSkinFolderAndHeaderColour) {
  WriteProductConfig(ProgramData("Zu ZE Zivud/"), "[Pop]\r\nDocumentPath=C:\\Docs\r\n");
  const std::string skin = Drive('c') + "/Docs/Zu ZE Zivud/Skin/";
  WriteFileText(skin + "SystemConfig.xml", kSystemConfig);
  WriteFileText(skin + "红色/theme.xml", kTheme);

  ProductProfile p = BuildProductProfile(updater_);
  // CurrentId 2 selects the theme named 红色 from the second Themes group, even though its Name
  // comes before its Id. The skin folder becomes that theme's Feedback folder, and the theme file
  // its theme.xml.
  EXPECT_EQ(p.skinFolder, skin + "红色/Feedback/");
  EXPECT_EQ(p.themeFilePath, skin + "红色/theme.xml");
  EXPECT_EQ(p.headerForeColorText, "12, 34,56");
  EXPECT_THAT(p.headerForeColor, ElementsAre(12, 34, 56));

  // "-1" chooses no theme: the folders stay as they are and the colour falls back.
  std::string noTheme = kSystemConfig;
  // 12 is the length of "<CurrentId>2": 11 characters for the tag plus the digit.
  noTheme.replace(noTheme.find("<CurrentId>2"), 12, "<CurrentId>-1");
  WriteFileText(skin + "SystemConfig.xml", noTheme);
  p = BuildProductProfile(updater_);
  EXPECT_EQ(p.skinFolder, skin);
  EXPECT_EQ(p.themeFilePath, skin);
  // With no theme chosen, themeFilePath is the skin folder itself. No colour can be read from a
  // folder, so all three components fall back to 255.
  EXPECT_THAT(p.headerForeColor, ElementsAre(255, 255, 255));
}

TEST_F(ProfileTest, HeaderColourFallsBackTo255UnlessAllThreeComponentsAreGiven) {
  // A fourth component is ignored. Two components, a non-number, a negative value or empty fields
  // leave all three at 255, while the raw text is still kept.
  const std::pair<std::string, std::vector<int>> cases[] = {
      {"0,128,255", {0, 128, 255}},
      {"1,2,3,4", {1, 2, 3}},
      {"12,34", {255, 255, 255}},
      {"12,x,34", {255, 255, 255}},
      {"12,-1,34", {255, 255, 255}},
      {",,", {255, 255, 255}},
  };
  for (const auto& [text, rgb] : cases) {
    SCOPED_TRACE(text);
    // A bare profile is enough, since ReadHeaderForeColor reads only themeFilePath and writes the
    // two colour fields.
    ProductProfile p;
    p.themeFilePath = root_ + "/theme.xml";
    WriteFileText(p.themeFilePath, "<T><ProductThemeCommon><ThemeInfo Type=\"FormColor\"><FormHeaderForeColor>" +
                                       text + "</FormHeaderForeColor></ThemeInfo></ProductThemeCommon></T>");
    ReadHeaderForeColor(p);
    EXPECT_EQ(p.headerForeColorText, text);
    EXPECT_THAT(p.headerForeColor, ElementsAre(rgb[0], rgb[1], rgb[2]));
  }
  ProductProfile missing;
  missing.themeFilePath = root_ + "/none.xml";
  ReadHeaderForeColor(missing);
  EXPECT_THAT(missing.headerForeColor, ElementsAre(255, 255, 255));
}

TEST(OptionFlags, SetAndClear) {
  OptionFlags f;
  // 0x01 | 0x04 = 0x05.
  EXPECT_EQ(f.Set(kOptSilent | kOptP2P, true), 0x05u);
  EXPECT_EQ(f.Set(kOptUpdateToV5, false), 0x05u) << "clearing a bit that is not set";
  EXPECT_EQ(f.Set(kOptP2P, false), 0x01u);
  // Only 0x01 is set: 0x01 & ~0x03 = 0, where subtracting 0x03 would have wrapped around to
  // 0xFFFFFFFE.
  EXPECT_EQ(f.Set(kOptSilent | kOptDownload, false), 0x00u) << "a partly set mask must not wrap";
  EXPECT_EQ(f.bits, 0u);
}

TEST(OptionFlags, EverySwitchFoundAnywhereInTheCommandLineSetsItsBit) {
  OptionFlags f;
  // Switches are found as substrings. "/p2pfoo" contains "/p2p", and "/fromlancher" counts even
  // inside a quoted path.
  f.AddFromCommandLine("update.exe /silent /p2pfoo \"c:\\x/fromlancher\\y\"");
  EXPECT_EQ(f.bits, kOptSilent | kOptP2P | kOptFromLauncher);
  // The earlier 0x15 plus 0x80, 0x40, 0x20 and 0x08 gives 0xFD; only 0x02 is missing, because
  // "/DOWNLOAD" is upper case.
  f.AddFromCommandLine("/DOWNLOAD /manual/noexistv5/updatetov5 /filemissing");
  EXPECT_EQ(f.bits, 0xFDu) << "earlier bits stay; upper case is not found";
  OptionFlags g;
  // A switch that is cut short sets nothing, and unknown switches are ignored.
  g.AddFromCommandLine("/silen /p2 /test /language");
  EXPECT_EQ(g.bits, 0u);
}

TEST_F(ProfileTest, FileVersionOfAStampedProgram) {
  const fs::path dir = updater_;
  const fs::path program = dir / "Zu ZE Zivud.exe";
  // The copied program has no version resource yet, so the first read must give "".
  fs::copy_file(PROC_ECHO, program);
  EXPECT_EQ(GetFileVersionText(program.string()), "") << "no version note yet";

#ifdef STAMPED_PROGRAM
  // Where programs carry a version resource, the build linked one with it.
  fs::copy_file(STAMPED_PROGRAM, program, fs::copy_options::overwrite_existing);
#else
  std::string error;
  ASSERT_EQ(platform::testing::RunProgram(STAMP_VERSION, {program.string(), "3.65535.0.12", "9.9.9.9"}, &error), 0)
      << error;
#endif
  EXPECT_EQ(GetFileVersionText(program.string()), "3.65535.0.12") << "file version, not product version";
  // A file that does not exist reads as having no version.
  EXPECT_EQ(GetFileVersionText((dir / "missing.exe").string()), "");
}

TEST_F(ProfileTest, ServersIniOverridesTheEditionsServerAndHomePage) {
  AddLauncher("Tallbird PC Suite.exe");
  ProductProfile p = BuildProductProfile(updater_);
  EXPECT_EQ(p.checkUrl, "http://upgrade.tallbirdsuite.com/upgrade/controller.ashx?action=checkupdate");
  EXPECT_EQ(p.serverHost, "upgrade.tallbirdsuite.com");
  EXPECT_EQ(p.homePageUrl, "http://www.tallbirdsuite.com/");

  // Sections are named by client type, so [1] does not touch client type 2. The trailing '/' of
  // the server is dropped before the request path is added.
  WriteFileText(updater_ + "Servers.ini",
                "[1]\r\nUpdateServer=http://wrong.example\r\n"
                "[2]\r\nUpdateServer=http://127.0.0.1:8080/\r\nHomePage=http://127.0.0.1:8080/home\r\n");
  p = BuildProductProfile(updater_);
  EXPECT_EQ(p.checkUrl, "http://127.0.0.1:8080/upgrade/controller.ashx?action=checkupdate");
  EXPECT_EQ(p.serverHost, "127.0.0.1:8080");
  EXPECT_EQ(p.homePageUrl, "http://127.0.0.1:8080/home");

  // An https server takes checks and reports over https.
  WriteFileText(updater_ + "Servers.ini", "[2]\r\nUpdateServer=https://localhost:8443\r\n");
  p = BuildProductProfile(updater_);
  EXPECT_EQ(p.checkUrl, "https://localhost:8443/upgrade/controller.ashx?action=checkupdate");
  EXPECT_EQ(p.serverHost, "https://localhost:8443");

  // A malformed server is refused with a log line; the built-in one stays.
  WriteFileText(updater_ + "Servers.ini", "[2]\r\nUpdateServer=127.0.0.1:8080\r\n");
  LogCapture log;
  p = BuildProductProfile(updater_);
  EXPECT_EQ(p.serverHost, "upgrade.tallbirdsuite.com");
  EXPECT_THAT(log.Messages(),
              ::testing::Contains("Servers.ini: UpdateServer is not http(s)://host[:port], kept the built-in server: "
                                  "127.0.0.1:8080"));
}

TEST_F(ProfileTest, ServersIniSetsTheDeploymentsProxyOrDirectConnections) {
  AddLauncher("Tallbird PC Suite.exe");
  // The user's http_proxy would otherwise apply; a Proxy value in Servers.ini replaces it for the
  // update server.
  platform::testing::SetEnvironment("http_proxy", "http://user-proxy:3128");
  WriteFileText(updater_ + "Servers.ini", "[2]\r\nProxy=http://deploy-proxy:8000\r\n");
  BuildProductProfile(updater_);
  ASSERT_TRUE(platform::ProxyFor("http", "upgrade.tallbirdsuite.com").has_value());
  EXPECT_EQ(platform::ProxyFor("http", "upgrade.tallbirdsuite.com")->url, "http://deploy-proxy:8000");

  // "direct" turns the proxy off for the server, even with http_proxy still set.
  WriteFileText(updater_ + "Servers.ini", "[2]\r\nProxy=direct\r\n");
  BuildProductProfile(updater_);
  EXPECT_FALSE(platform::ProxyFor("http", "upgrade.tallbirdsuite.com").has_value());

  // A malformed value is logged and changes nothing.
  WriteFileText(updater_ + "Servers.ini", "[2]\r\nProxy=socks5://x:1\r\n");
  LogCapture log;
  BuildProductProfile(updater_);
  EXPECT_THAT(log.Messages(), ::testing::Contains("Servers.ini: Proxy is neither http://host:port nor direct, "
                                                  "kept the user's proxy: socks5://x:1"));
  // The refused value changes nothing, so the "direct" setting from the previous build still
  // holds.
  EXPECT_FALSE(platform::ProxyFor("http", "upgrade.tallbirdsuite.com").has_value());
  // Clears the override so later tests see only the user's proxy settings.
  platform::SetProxyOverride("");
  platform::testing::UnsetEnvironment("http_proxy");
}

TEST_F(ProfileTest, OrvalisFeedbackGoesToItsOwnUpdateServer) {
  AddLauncher("Orvalis PC Suite.exe");
  ProductProfile p = BuildProductProfile(updater_);
  EXPECT_EQ(p.checkUrl, "http://update.orvalissuite.com/upgrade/controller.ashx?action=checkupdate");
  EXPECT_EQ(p.serverHost, "update.orvalissuite.com");
  EXPECT_EQ(p.homePageUrl, "http://www.orvalissuite.com/");
}

TEST(ServerBase, OnlyHttpOrHttpsHostAndPortAreAccepted) {
  // The scheme is matched in any case and kept as written. The trailing '/' is dropped, and 65535
  // is the largest port accepted.
  auto ok = ParseServerBase("HTTP://Update.Host-1.example:65535/");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->url, "HTTP://Update.Host-1.example:65535");
  EXPECT_EQ(ok->hostPort, "Update.Host-1.example:65535");
  EXPECT_FALSE(ok->secure);
  auto secure = ParseServerBase("Https://update.example/");
  ASSERT_TRUE(secure);
  EXPECT_EQ(secure->url, "Https://update.example");
  EXPECT_EQ(secure->hostPort, "update.example");
  EXPECT_TRUE(secure->secure);
  // Refused: a missing host, a port that is empty, 0, above 65535 or not numeric, a path, a space,
  // user information and any scheme other than http or https.
  for (const char* bad : {"", "http://", "http:///", "https://", "https:///", "httpx://h", "ftp://h", "http://h:",
                          "http://h:0", "https://h:0", "http://h:65536", "http://h:8x", "http://h/path",
                          "https://h/path", "http://h p", "http://user@h", "https://user@h"}) {
    EXPECT_FALSE(ParseServerBase(bad)) << bad;
  }
}

TEST_F(ProfileTest, LogLinesOfABuild) {
  {
    LogCapture log;
    ProductProfile p = BuildProductProfile(updater_);
    // Without a config the registry branch is logged. The lines follow the build order: config
    // path, source, result, edition, skin, end.
    EXPECT_THAT(log.Messages(), ElementsAre("huo de qi dong lu jing=" + ProgramData("Zu ZE Zivud/ProductCfg.ini"),
                                            "通过注册表读取我的文档路径", "我的文档位置:" + p.documentsFolder,
                                            "start Zu", "加载皮肤配置文件", "CONFIG 初始化结束"));
    // Without the registry's own value the platform's documents folder answers
    // (as a local path: with '/' where Windows' root has '\\').
    EXPECT_EQ(p.documentsFolder, platform::ToLocalPath(platform::DocumentsDir()) + "/");
  }
  AddLauncher("Unfetter.exe");
  // The doubled backslash in the config is reduced, giving a single folder D:\Mine.
  WriteProductConfig(ProgramData("Unfetter/"), "[Pop]\r\nDocumentPath=D:\\\\Mine\r\n");
  LogCapture log;
  BuildProductProfile(updater_);
  EXPECT_THAT(log.Messages(),
              ElementsAre("huo de qi dong lu jing=" + ProgramData("Unfetter/ProductCfg.ini"), "通过配置文件读取我的文档路径",
                          "我的文档位置:" + Drive('d') + "/Mine/", "start Unfetter", "加载皮肤配置文件",
                          "CONFIG 初始化结束"));
}

TEST_F(ProfileTest, ProcessWideProfileIsBuiltOnceForTheProgramsFolder) {
  // The test program's folder holds no launcher, so the process-wide profile falls back to client
  // type 1.
  const ProductProfile* first = GetProductProfile();
  ASSERT_NE(first, nullptr);
  // Later calls return the same pointer, so the profile is not rebuilt.
  EXPECT_EQ(GetProductProfile(), first);
  EXPECT_EQ(first->launcherPath, GetAppDir() + first->edition->launcherExe);
  EXPECT_STREQ(first->edition->clientType, "1");
}

}  // namespace
}  // namespace update

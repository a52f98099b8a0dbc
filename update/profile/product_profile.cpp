/*
 * Builds the updater's read-only profile: it detects the edition, places the data folder and
 * ProductCfg.ini, reads version and language settings, resolves the documents folder, lays out the
 * edition's folders beneath it and applies the skin theme. The order is fixed by what each step
 * reads. The config path comes from the data folder, the documents folder is read from that
 * config, the suite folders hang under the documents folder, and the theme reads the skin folder
 * just set. GetProductProfile keeps one profile per process; GetFileVersionText formats a file's
 * version resource.
 */
#include "update/profile/product_profile.h"

#include <cstdio>
#include <new>

#include "base/ini.h"
#include "common/text/ascii.h"
#include "platform/file_tree.h"
#include "platform/machine_root.h"
#include "platform/version_info.h"
#include "update/base/update_log.h"
#include "update/profile/document_path.h"
#include "update/profile/product_editions.h"
#include "update/profile/server_config.h"
#include "update/profile/skin_theme.h"

namespace update {
namespace {

constexpr char kProductConfigName[] = "ProductCfg.ini";
constexpr char kLoadingImageFolder[] = "LoadingImg/";
// 300000 ms is five minutes.
constexpr uint32_t kInstallTimerPeriodMs = 300000;

// One row per supported language: the tag that selects it, its language file, its code page and an
// optional feedback page.
struct Language {
  const char* tag;  // nullptr: every other tag
  const char* file;
  uint32_t codePage;
  const char* feedbackPage;  // in the temporary folder; nullptr: none
};

// First match wins; the last row takes every other tag as simplified Chinese.
constexpr Language kLanguages[] = {
    {"DE-DE", "Language/de-de.lang", 1252, nullptr},
    {"ES-ES", "Language/es-es.lang", 1252, nullptr},
    {"EN-US", "Language/en-US.lang", 0, nullptr},
    {"JA-JP", "Language/ja-JP.lang", 932, nullptr},
    {"ZH-TW", "Language/zh-TW.lang", 0, "Zu_FeedBack_Main_TW.html"},
    {nullptr, "Language/zh-CN.lang", 936, "Zu_FeedBack_Main_CN.html"},
};
// Written back into langType when no row's tag matched, so the profile names the language it
// actually loads.
constexpr char kFallbackLangType[] = "ZH-CN";
constexpr char kEnglishLangType[] = "EN-US";

// An empty folder becomes "/", so every caller can append names without checking for a separator.
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Only the English editions start in English when nothing is configured.
bool DefaultsToEnglish(const Edition& e) {
  return std::string_view(e.clientType) == "9" || std::string_view(e.clientType) == "2";
}

// langType arrives upper-cased and is compared exactly. The row with a null tag matches anything,
// so the scan stops there at the latest.
const Language& ChooseLanguage(const std::string& langType) {
  for (const Language& l : kLanguages) {
    if (!l.tag || langType == l.tag) return l;
  }
  return kLanguages[std::size(kLanguages) - 1];
}

void FillEditionFields(ProductProfile& p, const Edition& e, const std::string& updaterFolder) {
  // Both parts already end in '/': ResolveDocumentsFolder guarantees it for the documents folder,
  // and the table for suiteFolder.
  const std::string suite = p.documentsFolder + e.suiteFolder;
  // The edition table spells the update folder in two letter cases; on a
  // case-sensitive file system the download folder, manifest and peer library
  // must stay inside the one update folder, so all use its spelling.
  p.updateFolder = suite + "Update/";
  p.downloadFolder = p.updateFolder + "temp/";
  p.localManifestPath = p.updateFolder + "update.xml";
  p.p2pLibraryPath = p.updateFolder + "p2pdll.dll";
  p.deployFile = p.updateFolder + "deploy.ini";
  p.launcherDeployFile = p.updateFolder + "Launcher_deploy.ini";
  if (e.hasConfigFolder) {
    p.configFolder = suite + "Config/";
    p.updateDeployFile = p.configFolder + "update_deploy.ini";
  }
  if (e.hasFeedbackFolder) p.feedbackFolder = suite + "FeedBack/";
  if (e.hasSkin) {
    p.skinFolder = suite + "Skin/";
    // Starts as the skin folder itself; ApplyChosenTheme replaces it, and skinFolder, with the
    // chosen theme's paths when a theme is selected.
    p.themeFilePath = p.skinFolder;
    p.skinConfigPath = p.skinFolder + "SystemConfig.xml";
  }

  p.launcherPath = updaterFolder + e.launcherExe;
  p.setupName = "/Setup.exe";

  // Takes the edition's built-in server and home page, or the values Servers.ini beside the
  // updater gives for it.
  ServerAddresses servers = ReadServerAddresses(updaterFolder, e);
  p.checkUrl = std::move(servers.checkUrl);
  p.serverHost = std::move(servers.serverHost);
  p.homePageUrl = std::move(servers.homePageUrl);
}

}  // namespace

ProductProfile BuildProductProfile(const std::string& updaterFolderIn) {
  // Every path below appends names to this folder directly, so the trailing '/' is added once
  // here.
  const std::string updaterFolder = WithSlash(updaterFolderIn);
  ProductProfile p;

  const Edition& edition = DetectEdition(updaterFolder);
  p.edition = &edition;
  p.dataFolder = edition.dataSubfolder ? WithSlash(platform::CommonAppDataDir()) + edition.dataSubfolder
                                       : updaterFolder;
  p.loadingImageFolder = p.dataFolder + kLoadingImageFolder;
  // Created while the profile is built, so the folder exists whenever a profile does.
  platform::CreateFolders(p.loadingImageFolder);
  p.productConfigFile = p.dataFolder + kProductConfigName;

  // A 16-byte buffer keeps at most 15 characters; longer values are cut.
  p.frameVersion = ini::GetString(p.productConfigFile, "General", "FrameVersion", "", 16);
  std::string langType = ini::GetString(p.productConfigFile, "General", "LangType", "", 32);
  p.launcherTimeOut = ini::GetString(p.productConfigFile, "Launcher", "LauncherTimeOut", "", 128);
  Log("huo de qi dong lu jing=", p.productConfigFile);

  // Only client types 2 and 9 get EN-US for an empty LangType. Any other empty value falls to the
  // catch-all row and becomes ZH-CN.
  if (langType.empty() && DefaultsToEnglish(edition)) langType = kEnglishLangType;
  p.langType = str::AsciiUpper(langType);
  const Language& language = ChooseLanguage(p.langType);
  if (!language.tag) p.langType = kFallbackLangType;
  p.codePage = language.codePage;
  if (language.feedbackPage) p.feedbackPagePath = WithSlash(platform::TempDir()) + language.feedbackPage;
  p.fontName = "Arial";

  p.feedbackExe = "Feedback.exe";
  p.installTimerPeriod = kInstallTimerPeriodMs;

  // Needs productConfigFile, whose [Pop] DocumentPath it reads, and must come before
  // FillEditionFields, which builds every suite folder on top of it.
  p.documentsFolder = ResolveDocumentsFolder(p.productConfigFile);

  FillEditionFields(p, edition, updaterFolder);
  Log(edition.startLogLine);

  // languagePrefix is empty for client types 7 and 5, so their language files lie in "Language/"
  // directly under the updater.
  p.languageFilePath = updaterFolder + edition.languagePrefix + language.file;

  Log("加载皮肤配置文件");
  ApplyChosenTheme(p);
  // Must follow ApplyChosenTheme, because it reads themeFilePath, which the theme step may have
  // moved into a theme folder.
  ReadHeaderForeColor(p);
  Log("CONFIG 初始化结束");
  return p;
}

const ProductProfile* GetProductProfile() {
  // A function-local static is initialised once, even when first calls race. A failed nothrow
  // allocation leaves nullptr, which every later call then returns. The profile is never freed.
  static const ProductProfile* profile = new (std::nothrow) ProductProfile(BuildProductProfile(GetAppDir()));
  return profile;
}

std::string GetFileVersionText(const std::string& path) {
  platform::FileVersionInfo info;
  if (!platform::ReadFileVersionInfo(path, &info)) return "";
  // Four 16-bit parts of the file version, most significant first.
  const uint16_t* v = info.file.part;
  char text[32];
  // Each part is promoted to a non-negative int, so 65535 prints as "65535". The longest text is
  // 4×5 digits, 3 dots and a NUL, which is 24 bytes and fits in 32.
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  return text;
}

}  // namespace update

#pragma once
// The edition of the suite this updater serves, and every folder, file name,
// mutex name, server address and language setting that follows from it.
// Built once on first use; text is in the system code page; folders end in '/'.
#include <cstdint>
#include <string>

namespace update {

// Command-line switches kept as option bits.
enum OptionFlag : uint32_t {
  kOptSilent = 0x01,       // "/silent"
  kOptDownload = 0x02,     // "/download"
  kOptP2P = 0x04,          // "/p2p"
  kOptFileMissing = 0x08,  // "/filemissing"
  kOptFromLauncher = 0x10, // "/fromlancher"
  kOptUpdateToV5 = 0x20,   // "/updatetov5"
  kOptNoExistV5 = 0x40,    // "/noexistv5"
  kOptManual = 0x80,       // "/manual"
};

struct ProductProfile {
  std::string clientType;
  std::string dataFolder;
  std::string frameVersion;     // [General] FrameVersion, kept for callers
  std::string launcherTimeOut;  // [Launcher] LauncherTimeOut, kept for callers
  std::string productConfigFile;
  std::string loadingImageFolder;
  std::string documentsFolder;

  std::string downloadFolder;
  std::string updateFolder;
  std::string localManifestPath;
  std::string p2pLibraryPath;
  std::string deployFile;
  std::string launcherDeployFile;
  std::string configFolder;
  std::string updateDeployFile;
  std::string feedbackFolder;
  std::string skinFolder;
  std::string themeFilePath;
  std::string skinConfigPath;

  std::string launcherExe;
  std::string mainExe;
  std::string bridgeExe;
  std::string deviceServiceExe;
  std::string deviceNoticeExe;
  std::string androidHelperExe;
  std::string feedbackExe;
  std::string launcherPath;
  std::string setupName;
  uint32_t installTimerPeriod = 0;

  std::string suiteInstanceMutex;
  std::string updateCloseMutex;
  std::string suiteWindowClass;
  std::string instanceMutexName;
  std::string installingMutexName;
  std::string suiteRunningMutexName;
  std::string feedbackCloseMutexName;

  std::string checkUrl;
  std::string serverHost;  // "host" or "host:port"
  std::string homePageUrl;

  std::string languageFilePath;
  uint32_t codePage = 0;
  std::string langType;
  std::string feedbackPagePath;
  std::string fontName;
  std::string folderName;

  std::string headerForeColorText;
  int headerForeColor[3] = {-1, -1, -1};

  uint32_t optionFlags = 0;
  uint64_t suiteMainWindow = 0;

  // ORs `bits` in, or (set false) clears those of them that are set.
  uint32_t SetOptionFlag(uint32_t bits, bool set);
  // ORs in the bit of every switch found in the (lower-cased) command line.
  void SetOptionFlagsFromCommandLine(const std::string& lowerCommandLine);
  bool HasOption(uint32_t bit) const { return (optionFlags & bit) != 0; }
};

// The process-wide profile of the updater in GetAppDir(), built on the first
// call (the first call comes from start-up, on the main thread).
ProductProfile* GetProductProfile();

// Builds a profile for an updater that lies in `updaterFolder` (ending in
// '/'), logging as the process-wide build does.
ProductProfile BuildProductProfile(const std::string& updaterFolder);

// The user's documents folder as the shell folder "Personal" names it, with a
// "%USERPROFILE%" prefix resolved through the loaded profile of ProfileList.
// Windows form, system code page; "" when the shell folder cannot be read.
std::string ReadDocumentPathFromRegistry();

// "a.b.c.d" of a file's version resource (file version), "" without one.
std::string GetFileVersionText(const std::string& path);

}  // namespace update

#pragma once
// The edition of the suite this updater serves, and every folder, file name,
// mutex name, server address and language setting that follows from it.
// Built once on first use and read-only afterwards (what changes during a run
// lives in the run's state); paths are UTF-8, like every path above the
// layer, other text is in the system code page; folders end in '/'.
#include <cstdint>
#include <string>

#include "update/profile/product_editions.h"

namespace update {

struct ProductProfile {
  // The edition's row of the table: client type, program names, mutex and
  // window names are read there.
  const Edition* edition = &Editions().front();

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

  std::string feedbackExe;
  std::string launcherPath;
  std::string setupName;
  uint32_t installTimerPeriod = 0;

  std::string checkUrl;
  std::string serverHost;  // "host[:port]" (http), or "https://host[:port]"
  std::string homePageUrl;

  std::string languageFilePath;
  uint32_t codePage = 0;
  std::string langType;
  std::string feedbackPagePath;
  std::string fontName;

  std::string headerForeColorText;
  int headerForeColor[3] = {-1, -1, -1};
};

// The process-wide profile of the updater in GetAppDir(), built on the first
// call (the first call comes from start-up, on the main thread).
const ProductProfile* GetProductProfile();

// Builds a profile for an updater that lies in `updaterFolder` (ending in
// '/'), logging as the process-wide build does.
ProductProfile BuildProductProfile(const std::string& updaterFolder);

// The user's documents folder as the shell folder "Personal" names it, with a
// "%USERPROFILE%" prefix resolved through the loaded profile of ProfileList.
// Windows form, UTF-8; "" when the shell folder cannot be read.
std::string ReadDocumentPathFromRegistry();

// "a.b.c.d" of a file's version resource (file version), "" without one.
std::string GetFileVersionText(const std::string& path);

}  // namespace update

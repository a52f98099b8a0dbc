#pragma once
// The editions of the suite that one updater serves, in detection order.
#include <span>
#include <string>

namespace update {

struct Edition {
  const char* clientType;
  const char* launcherExe;    // looked for beside the updater
  const char* dataSubfolder;  // under common application data; nullptr: the updater folder

  // The edition's folder under the documents folder, '/'-terminated. Its
  // "Update/", "Config/", "FeedBack/" and "Skin/" hold the updater's files.
  const char* suiteFolder;
  bool hasConfigFolder;
  bool hasFeedbackFolder;
  bool hasSkin;

  const char* mainExe;
  const char* bridgeExe;
  const char* deviceServiceExe;
  const char* deviceNoticeExe;
  const char* androidHelperExe;

  const char* suiteInstanceMutex;
  const char* updateCloseMutex;
  const char* suiteWindowClass;
  const char* instanceMutexName;
  const char* installingMutexName;
  const char* suiteRunningMutexName;
  const char* feedbackCloseMutexName;

  // Built-in deployment values; Servers.ini beside the updater overrides them.
  const char* updateServer;  // "http://host[:port]"
  const char* homePage;

  const char* languagePrefix;  // before "Language/..." under the updater folder
  const char* folderName;
  const char* startLogLine;
};

std::span<const Edition> Editions();

// The first edition whose launcher lies in `updaterFolder`; the first edition
// when none does.
const Edition& DetectEdition(const std::string& updaterFolder);

}  // namespace update

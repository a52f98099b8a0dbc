#pragma once
// The update server's answer: whether an update exists and everything about
// the offered package. One process-wide instance, which the check fills in
// place on the thread that runs it; other threads read copies handed to them
// once it is final. Text in the system code page.
#include <string>

namespace update {

struct UpdateManifest {
  int needUpdate = -1;  // 1 update, 0 none, -1 the answer did not say
  int forceUpdate = 0;
  std::string updateDate;
  int p2pEnabled = 0;
  std::string versionCode;
  int updateType = 0;
  std::string changeLog;
  std::string downloadUrl;
  std::string checkCode;  // MD5 of the package
  std::string size;       // bytes, as text
  int frequency = 0;      // days between two prompts
  std::string releaseSignature;  // the maker's signature element, when the release is signed
  std::string answerSignature;   // the server's signature of this answer, when it signs answers
  std::string responseText;
  std::string sourcePath;
};

UpdateManifest& GetUpdateManifest();

}  // namespace update

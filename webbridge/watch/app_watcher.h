#pragma once
// The download watcher's controller: switches watching on or off with the
// user's "BrowserInstall" setting, feeds the manager its file-name rules and
// hands each new finished package to the suite's package-install program.
#include <boost/thread/mutex.hpp>
#include <map>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "webbridge/watch/watch_directory_manager.h"

namespace webbridge {

inline constexpr char kSoftSettingSection[] = "SoftSetting";
inline constexpr char kBrowserInstallKey[] = "BrowserInstall";
inline constexpr wchar_t kPackageInstallProgram[] = L"Mivora.exe";

// Runs on its callers' threads (the window's, the manager's watch threads);
// it has no thread of its own.
class AppWatcher {
 public:
  explicit AppWatcher(IWatchDirectoryManager& manager);
  // Stops watching.
  ~AppWatcher();
  AppWatcher(const AppWatcher&) = delete;
  AppWatcher& operator=(const AppWatcher&) = delete;

  // Re-reads the setting: watching is on unless "BrowserInstall" is 1.
  void ApplyWatchSetting();
  void Start();

  void OnIeDownload(const std::wstring& first, const std::wstring& second);
  void OnRenamedDownload(const std::wstring& oldPath, const std::wstring& newPath);

  // Starts the package-install program with the package; true when started.
  bool HandOff(const std::wstring& installerId, const std::wstring& path);
  // True when the file's content was not handed over before, and records it.
  bool IsNewPackage(const std::wstring& path);
  // 32 lower-case hexadecimal digits, or "" when the file cannot be read.
  static std::wstring GetFileMd5(const std::wstring& path);
  // " AppDwnInstallWnd 5x -AppPath \"<path>\"".
  static std::wstring HandOffArguments(const std::wstring& path);

  void SetWindow(platform::WindowHandle window);
  bool running() const;

 private:
  void StopWatching();

  IWatchDirectoryManager& manager_;
  // Serialises switching on and off; never taken by the slots, so switching
  // off can wait for the watch threads.
  boost::mutex applyLock_;
  mutable boost::mutex lock_;  // seenIeFiles_, sentMd5_, running_
  std::map<std::wstring, int> seenIeFiles_;
  std::vector<std::wstring> sentMd5_;
  bool running_ = false;
  platform::WindowHandle window_ = 0;
};

}  // namespace webbridge

#pragma once
// The download watcher's controller: switches watching on or off with the
// user's "BrowserInstall" setting, feeds the manager its file-name rules and
// hands each new finished package to the suite's package-install program.
#include <functional>
#include <map>
#include <mutex>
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

  // Package paths are the bytes the system named the files with (see
  // IWatchDirectoryManager); they are converted only to be shown.
  void OnIeDownload(const std::string& first, const std::string& second);
  void OnRenamedDownload(const std::string& oldPath, const std::string& newPath);

  // Starts the package-install program with the package; true when started.
  bool HandOff(const std::wstring& installerId, const std::string& path);
  // True when the file's content was not handed over before, and records it.
  bool IsNewPackage(const std::string& path);
  // 32 lower-case hexadecimal digits, or "" when the file cannot be read or
  // `stopped` (asked between blocks) answers true.
  static std::wstring GetFileMd5(const std::string& path,
                                 const std::function<bool()>& stopped = nullptr);
  // " AppDwnInstallWnd 5x -AppPath \"<path>\"", the path's bytes as they are.
  static std::string HandOffArguments(const std::string& path);

  void SetWindow(platform::WindowHandle window);
  bool running() const;

 private:
  void StopWatching();
  // The watch that reported the package being handed over on this thread
  // was stopped: the hand-off is abandoned.
  bool HandOffStopped() const;

  IWatchDirectoryManager& manager_;
  // Serialises switching on and off; never taken by the slots, so switching
  // off can wait for the watch threads.
  std::mutex applyLock_;
  mutable std::mutex lock_;  // seenIeFiles_, sentMd5_, running_
  std::map<std::string, int> seenIeFiles_;
  std::vector<std::wstring> sentMd5_;
  bool running_ = false;
  platform::WindowHandle window_ = 0;
};

}  // namespace webbridge

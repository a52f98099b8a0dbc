/*
 * Drives a directory manager that watches for downloaded packages: Start registers the finished
 * and partial extensions, two slots and one watch per drive root, and each package a slot reports
 * goes through HandOff. A hand-off rejects quoted paths, pauses, digests the file in blocks, drops
 * content already handed over, locates the suite's install program and starts it with the path.
 * ApplyWatchSetting switches this on or off from the user's setting, and StopWatching forgets the
 * sent digests so the next period starts empty. lock_ guards the shared fields; applyLock_ only
 * serialises switching.
 */
#include "webbridge/watch/app_watcher.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "base/codepage.h"
#include "base/ini.h"
#include "base/md5.h"
#include "platform/file_blocks.h"
#include "webbridge/base/log_sink.h"
#include "webbridge/base/suite_locator.h"
#include "webbridge/base/suite_program.h"

namespace webbridge {
namespace {

// Start passes these to the manager as finished and partial extensions; what each set triggers is
// up to the manager.
const wchar_t* const kFinishedExtensions[] = {L"apk", L"npk", L"ipa", L"pxl"};
const wchar_t* const kPartialExtensions[] = {L"crdownload", L"sgdownload", L"downloading",
                                             L"sfl",        L"mxdl",       L"td",
                                             L"tdl",        L"tbdl",       L"partial"};
constexpr int kHandOffPauseMs = 50;
constexpr size_t kMd5BlockSize = 1024;
// The prefix carries the leading space and the opening quote; HandOffArguments adds the path and
// the closing quote.
constexpr char kHandOffArgumentsPrefix[] = " AppDwnInstallWnd 5x -AppPath \"";

constexpr wchar_t kPreparingLog[] = L"准备启动文件夹监听";
constexpr wchar_t kClosingLog[] = L"关闭文件夹监听";
constexpr wchar_t kIeDownloadLog[] = L"发现IE下载文件:";
constexpr wchar_t kDownloadLog[] = L"发现下载文件:[OLD] ";
constexpr wchar_t kSameMd5Log[] = L"已经发送过相同MD5值安装包";
constexpr wchar_t kQuotedPathLog[] = L"安装包路径含有双引号，不能交给安装程序:";
constexpr wchar_t kNotRegularLog[] = L"安装包不是可读的普通文件:";
constexpr wchar_t kDigestStoppedLog[] = L"文件夹监听已关闭，安装包不再交给安装程序:";

// A path as the log shows it; its bytes stay as they are everywhere else.
std::wstring Shown(const std::string& path) { return codepage::Utf8ToWide(path); }

// No setting path gives 0, as does a missing key, and 0 leaves watching on.
int ReadBrowserInstall() {
  std::string path = codepage::WideToUtf8(GetUserSettingPath());
  if (path.empty()) return 0;
  return ini::GetInt(path, kSoftSettingSection, kBrowserInstallKey, 0);
}

}  // namespace

AppWatcher::AppWatcher(IWatchDirectoryManager& manager) : manager_(manager) {}

AppWatcher::~AppWatcher() { StopWatching(); }

void AppWatcher::SetWindow(platform::WindowHandle window) {
  std::lock_guard<std::mutex> guard(lock_);
  window_ = window;
}

bool AppWatcher::running() const {
  std::lock_guard<std::mutex> guard(lock_);
  return running_;
}

void AppWatcher::ApplyWatchSetting() {
  std::lock_guard<std::mutex> apply(applyLock_);
  // Switches only on a change: on when the setting is not 1 and nothing runs, off when it is 1 and
  // watching runs; any other pair does nothing, so repeated calls make no further change.
  if (ReadBrowserInstall() != 1 && !running()) {
    AppendLog(kPreparingLog);
    Start();
  } else if (ReadBrowserInstall() == 1 && running()) {
    AppendLog(kClosingLog);
    StopWatching();
  }
}

void AppWatcher::StopWatching() {
  // The manager is stopped before lock_ is taken: the slots take lock_ on the watch threads, so
  // holding it here could keep them from ending.
  manager_.Stop();
  // Emptied once the watch threads have ended, so no hand-off still running
  // records a digest that would outlive this period.
  std::lock_guard<std::mutex> guard(lock_);
  sentMd5_.clear();
  running_ = false;
}

bool AppWatcher::HandOffStopped() const { return manager_.CurrentWatchStopped(); }

void AppWatcher::Start() {
  // window_ is copied under lock_, so manager_.Start runs without holding it.
  platform::WindowHandle window;
  {
    std::lock_guard<std::mutex> guard(lock_);
    window = window_;
  }
  manager_.Start(window);
  for (const wchar_t* extension : kFinishedExtensions) manager_.AddFinishedExtension(extension);
  for (const wchar_t* extension : kPartialExtensions) manager_.AddPartialExtension(extension);
  using namespace std::placeholders;
  manager_.ConnectSlot(WatchSignal::kCacheFile,
                       std::bind(&AppWatcher::OnIeDownload, this, _1, _2));
  manager_.ConnectSlot(WatchSignal::kRenamed,
                       std::bind(&AppWatcher::OnRenamedDownload, this, _1, _2));
  for (wchar_t letter = L'a'; letter <= L'z'; ++letter) {
    manager_.AddWatchDirectory(std::wstring{letter, L':', L'\\'});
  }
  // running_ is set only after every watch is added, so running() turns true once Start has
  // finished.
  std::lock_guard<std::mutex> guard(lock_);
  running_ = true;
}

// An IE cache file is handed over on its second report: the first only records the path, the
// second erases it and goes on, so a third report starts the count again.
void AppWatcher::OnIeDownload(const std::string& /*first*/, const std::string& second) {
  const std::string& path = second;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = seenIeFiles_.find(path);
    if (it == seenIeFiles_.end()) {
      seenIeFiles_[path] = 1;
      return;
    }
    seenIeFiles_.erase(it);
  }
  // Called outside lock_, since IsNewPackage takes it again.
  HandOff(kSuiteInstallerId, path);
  AppendLog(kIeDownloadLog + Shown(path));
}

void AppWatcher::OnRenamedDownload(const std::string& oldPath, const std::string& newPath) {
  HandOff(kSuiteInstallerId, newPath);
  AppendLog(kDownloadLog + Shown(oldPath) + L" [NEW] " + Shown(newPath));
}

std::string AppWatcher::HandOffArguments(const std::string& path) {
  return kHandOffArgumentsPrefix + path + "\"";
}

bool AppWatcher::HandOff(const std::wstring& installerId, const std::string& path) {
  // A quote would end the quoted path early and pass the rest as further
  // arguments; no Windows file name holds one.
  if (path.find('"') != std::string::npos) {
    AppendLog(kQuotedPathLog + Shown(path));
    return false;
  }
  // The pause comes after the quote check and before the file is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(kHandOffPauseMs));
  if (!IsNewPackage(path)) return false;
  std::string arguments = HandOffArguments(path);
  std::wstring program;
  // Checked again after the lookup, just before the start, so a watch stopped meanwhile starts no
  // program.
  if (!FindSuiteFile(installerId, &program) || HandOffStopped()) return false;
  return OpenSuiteProgram(program, arguments);
}

bool AppWatcher::IsNewPackage(const std::string& path) {
  // The read asks HandOffStopped between blocks, so stopping the watch ends a long digest early.
  std::wstring md5 = GetFileMd5(path, [this] { return HandOffStopped(); });
  if (md5.empty()) return false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Lookup and push share one lock, so of two reports with the same bytes, even on two threads,
    // only one gets true and the other logs the duplicate.
    if (std::find(sentMd5_.begin(), sentMd5_.end(), md5) == sentMd5_.end()) {
      sentMd5_.push_back(md5);
      return true;
    }
  }
  AppendLog(kSameMd5Log);
  return false;
}

std::wstring AppWatcher::GetFileMd5(const std::string& path, const std::function<bool()>& stopped) {
  // A named pipe would block the read for good and a device may never end:
  // only a regular file (after links) is read.
  Md5 md5;
  // Each block of up to 1024 bytes feeds the digest; a false return from the callback stops the
  // read, reported as kStopped.
  platform::BlockRead result =
      platform::ReadFileBlocks(path, kMd5BlockSize, [&](const char* data, size_t size) {
        md5.Update(data, size);
        return !(stopped && stopped());
      });
  switch (result) {
    case platform::BlockRead::kDone:
      return codepage::Utf8ToWide(md5.HexDigest());
    case platform::BlockRead::kStopped:
      AppendLog(kDigestStoppedLog + Shown(path));
      return L"";
    // Any other result, as for a pipe or a device, is logged with the path and yields an empty
    // digest.
    default:
      AppendLog(kNotRegularLog + Shown(path));
      return L"";
  }
}

}  // namespace webbridge

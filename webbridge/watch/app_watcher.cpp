#include "webbridge/watch/app_watcher.h"

#include <algorithm>
#include <boost/thread/thread.hpp>
#include <functional>

#include "common/codepage.h"
#include "common/ini.h"
#include "common/md5.h"
#include "platform/process.h"
#include "webbridge/shell/log_sink.h"
#include "webbridge/shell/suite_locator.h"

namespace webbridge {
namespace {

const wchar_t* const kFinishedExtensions[] = {L"apk", L"npk", L"ipa", L"pxl"};
const wchar_t* const kPartialExtensions[] = {L"crdownload", L"sgdownload", L"downloading",
                                             L"sfl",        L"mxdl",       L"td",
                                             L"tdl",        L"tbdl",       L"partial"};
constexpr int kHandOffPauseMs = 50;
constexpr size_t kMd5BlockSize = 1024;
constexpr wchar_t kHandOffArgumentsPrefix[] = L" AppDwnInstallWnd 5x -AppPath \"";

constexpr wchar_t kPreparingLog[] = L"准备启动文件夹监听";
constexpr wchar_t kClosingLog[] = L"关闭文件夹监听";
constexpr wchar_t kIeDownloadLog[] = L"发现IE下载文件:";
constexpr wchar_t kDownloadLog[] = L"发现下载文件:[OLD] ";
constexpr wchar_t kSameMd5Log[] = L"已经发送过相同MD5值安装包";
constexpr wchar_t kQuotedPathLog[] = L"安装包路径含有双引号，不能交给安装程序:";

int ReadBrowserInstall() {
  std::string path = codepage::WideToUtf8(GetUserSettingPath());
  if (path.empty()) return 0;
  return ini::GetInt(path, kSoftSettingSection, kBrowserInstallKey, 0);
}

}  // namespace

AppWatcher::AppWatcher(IWatchDirectoryManager& manager) : manager_(manager) {}

AppWatcher::~AppWatcher() { StopWatching(); }

void AppWatcher::SetWindow(platform::WindowHandle window) {
  boost::lock_guard<boost::mutex> guard(lock_);
  window_ = window;
}

bool AppWatcher::running() const {
  boost::lock_guard<boost::mutex> guard(lock_);
  return running_;
}

void AppWatcher::ApplyWatchSetting() {
  boost::lock_guard<boost::mutex> apply(applyLock_);
  if (ReadBrowserInstall() != 1 && !running()) {
    AppendLog(kPreparingLog);
    Start();
  } else if (ReadBrowserInstall() == 1 && running()) {
    AppendLog(kClosingLog);
    StopWatching();
  }
}

void AppWatcher::StopWatching() {
  {
    boost::lock_guard<boost::mutex> guard(lock_);
    sentMd5_.clear();
  }
  manager_.Stop();
  boost::lock_guard<boost::mutex> guard(lock_);
  running_ = false;
}

void AppWatcher::Start() {
  platform::WindowHandle window;
  {
    boost::lock_guard<boost::mutex> guard(lock_);
    window = window_;
  }
  manager_.Start(window);
  for (const wchar_t* extension : kFinishedExtensions) manager_.AddFinishedExtension(extension);
  for (const wchar_t* extension : kPartialExtensions) manager_.AddPartialExtension(extension);
  using namespace std::placeholders;
  manager_.ConnectSlot(IWatchDirectoryManager::kCacheSignal,
                       std::bind(&AppWatcher::OnIeDownload, this, _1, _2));
  manager_.ConnectSlot(IWatchDirectoryManager::kRenamedSignal,
                       std::bind(&AppWatcher::OnRenamedDownload, this, _1, _2));
  for (wchar_t letter = L'a'; letter <= L'z'; ++letter) {
    manager_.AddWatchDirectory(std::wstring{letter, L':', L'\\'});
  }
  boost::lock_guard<boost::mutex> guard(lock_);
  running_ = true;
}

void AppWatcher::OnIeDownload(const std::wstring& /*first*/, const std::wstring& second) {
  const std::wstring& path = second;
  {
    boost::lock_guard<boost::mutex> guard(lock_);
    auto it = seenIeFiles_.find(path);
    if (it == seenIeFiles_.end()) {
      seenIeFiles_[path] = 1;
      return;
    }
    seenIeFiles_.erase(it);
  }
  HandOff(kSuiteInstallerId, path);
  AppendLog(kIeDownloadLog + path);
}

void AppWatcher::OnRenamedDownload(const std::wstring& oldPath, const std::wstring& newPath) {
  HandOff(kSuiteInstallerId, newPath);
  AppendLog(kDownloadLog + oldPath + L" [NEW] " + newPath);
}

std::wstring AppWatcher::HandOffArguments(const std::wstring& path) {
  return kHandOffArgumentsPrefix + path + L"\"";
}

bool AppWatcher::HandOff(const std::wstring& installerId, const std::wstring& path) {
  // A quote would end the quoted path early and pass the rest as further
  // arguments; no Windows file name holds one.
  if (path.find(L'"') != std::wstring::npos) {
    AppendLog(kQuotedPathLog + path);
    return false;
  }
  boost::this_thread::sleep_for(boost::chrono::milliseconds(kHandOffPauseMs));
  if (!IsNewPackage(path)) return false;
  std::wstring arguments = HandOffArguments(path);
  std::wstring program;
  if (!FindSuiteFile(installerId, &program)) return false;
  int result = platform::ShellOpen(codepage::WideToUtf8(program), codepage::WideToUtf8(arguments),
                                   "", platform::ShowWindow::Hidden);
  return result > 32;
}

bool AppWatcher::IsNewPackage(const std::wstring& path) {
  std::wstring md5 = GetFileMd5(path);
  if (md5.empty()) return false;
  {
    boost::lock_guard<boost::mutex> guard(lock_);
    if (std::find(sentMd5_.begin(), sentMd5_.end(), md5) == sentMd5_.end()) {
      sentMd5_.push_back(md5);
      return true;
    }
  }
  AppendLog(kSameMd5Log);
  return false;
}

std::wstring AppWatcher::GetFileMd5(const std::wstring& path) {
  std::string hex;
  if (!Md5FileHex(codepage::WideToUtf8(path), &hex, kMd5BlockSize)) return L"";
  return codepage::Utf8ToWide(hex);
}

}  // namespace webbridge

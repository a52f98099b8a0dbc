#include "update/app/update_app.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/text/ascii.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/message_window.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/termination.h"
#include "update/app/main_dialog.h"
#include "update/base/language_pack.h"
#include "update/base/update_commands.h"
#include "update/base/update_log.h"
#include "update/download/p2p_library.h"
#include "update/install/install_recovery.h"
#include "update/profile/product_profile.h"

namespace update {
namespace {

constexpr auto kPeerStopLimit = std::chrono::milliseconds(30000);
constexpr auto kPeerStopPause = std::chrono::milliseconds(5000);
constexpr auto kCleanRetryPause = std::chrono::milliseconds(1000);
constexpr int kCleanAttempts = 5;
constexpr std::uint32_t kExitCode = 1;

std::string g_rawCommandLine;
std::string g_lowerCommandLine;

// Set and cleared on the dialog's thread under the lock; a termination
// request reads it under the same lock, so the dialog cannot appear or go
// while the request decides where the exit path runs.
std::mutex g_mainDialogMutex;
CUpdateMainDlg* g_mainDialog = nullptr;

// The profile once start-up built it: the exit path never builds one.
std::atomic<const ProductProfile*> g_profile{nullptr};

// The exit path on the dialog's thread, or with no dialog at all.
[[noreturn]] void EndRun(CUpdateMainDlg* dialog) {
  if (const ProductProfile* profile = g_profile.load()) {
    // Only the dialog loads the peer library; without one there is none to stop.
    if (dialog && dialog->state().Has(kOptP2P)) StopPeerDownloadBounded();
    const std::string& manifest = profile->localManifestPath;
    if (!platform::FileExists(manifest) && !platform::DirectoryExists(manifest)) CleanDownloadFiles();
  }
  if (dialog) dialog->RemoveTrayIcon();
  Log("程序正常exit");
  if (dialog) dialog->EndProcess(kExitCode);
  platform::ExitProcessNow(kExitCode);
}

// Runs on the termination thread: windows are touched only on their own
// thread, so the dialog is asked to close; before it exists (or after it
// is gone) there is nothing to touch and the run ends here.
void OnTerminationRequested() {
  std::lock_guard<std::mutex> lock(g_mainDialogMutex);
  if (g_mainDialog) {
    platform::PostMessage(g_mainDialog->handle(), platform::WM_CLOSE, 0, 0);
    return;
  }
  EndRun(nullptr);
}

void SetMainDialog(CUpdateMainDlg* dialog) {
  std::lock_guard<std::mutex> lock(g_mainDialogMutex);
  g_mainDialog = dialog;
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}



// Every edition's updater has a main dialog of the same class; a second start
// belongs to the one whose process holds this edition's instance mutex.
platform::WindowHandle FindRunningUpdater(const std::string& instanceMutexName) {
  std::optional<int> owner = platform::NamedMutex::OwnerProcessId(instanceMutexName);
  if (!owner) return 0;
  for (platform::WindowHandle window : platform::FindWindowsByClass(kMainWindowClass)) {
    if (platform::WindowProcessId(window) == *owner) return window;
  }
  return 0;
}

}  // namespace

const std::string& RawCommandLine() { return g_rawCommandLine; }
const std::string& LowerCommandLine() { return g_lowerCommandLine; }
bool TestMarkersEnabled() { return g_lowerCommandLine.find("/test") != std::string::npos; }
CUpdateMainDlg* MainDialog() { return g_mainDialog; }

std::optional<std::intptr_t> FindMainWindowValue(const std::string& lowerCommandLine) {
  static constexpr std::string_view kSwitch = "/mainwnd";
  size_t at = lowerCommandLine.find(kSwitch);
  if (at == std::string::npos) return std::nullopt;
  size_t end = lowerCommandLine.find(';', at);
  if (end == std::string::npos) return std::nullopt;
  std::string between = lowerCommandLine.substr(at + kSwitch.size(), end - at - kSwitch.size());
  size_t equals = between.find('=');
  if (equals == std::string::npos) return std::nullopt;
  // Like atoi, but an out-of-range number saturates instead of being undefined.
  std::string digits = between.substr(equals + 1);
  long long value = std::strtoll(digits.c_str(), nullptr, 10);
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<std::intptr_t>(value);
}

CUpdateApp::CUpdateApp(int& argc, char** argv) : argc_(argc), argv_(argv) {}
CUpdateApp::~CUpdateApp() = default;

bool CUpdateApp::InitInstance() {
  // First of all, so that a request to end during start-up also leaves
  // through the exit path.
  platform::OnTerminationRequest(&OnTerminationRequested);

  // The message loops, the dialogs and the change-log view all run on the
  // application object.
  application_ = std::make_unique<platform::Application>(argc_, argv_);

  // Not argv: on Windows it is in the code page, and the log and the flow
  // take the layer's UTF-8 arguments.
  std::vector<std::string> arguments = platform::ProcessArguments();
  if (!arguments.empty()) arguments.erase(arguments.begin());
  g_rawCommandLine = platform::JoinCommandLine(arguments);
  Log("启动参数：", g_rawCommandLine);
  // ASCII only: multi-byte characters must come through unchanged.
  g_lowerCommandLine = str::AsciiLower(g_rawCommandLine);

  if (g_lowerCommandLine.find("/language") != std::string::npos) {
    // Written as bytes: redirected to a file it must keep its "\r\n" lines.
    std::ostringstream text;
    LanguagePack::WriteTemplate(text);
    platform::WriteStandardOutput(text.str());
    platform::ExitProcessNow(0);
  }

  const ProductProfile* profile = GetProductProfile();
  if (!profile) return false;
  g_profile.store(profile);
  OptionFlags options;
  options.AddFromCommandLine(g_lowerCommandLine);

  // On Windows a copy of the dialog class is registered under the new name
  // here; a message window takes its class name when it is published, which
  // the main dialog does when it starts.
  Log("更改classname值 开始");
  Log("更改classname值 结束");

  bool alreadyExisted = false;
  instanceMutex_ = platform::NamedMutex::Create(profile->edition->instanceMutexName, false, &alreadyExisted);
  if (!instanceMutex_) {
    Log("信号量为空");
    return false;
  }
  if (alreadyExisted) {
    if (platform::WindowHandle running = FindRunningUpdater(profile->edition->instanceMutexName)) {
      Log("窗体存在");
      platform::PostMessage(running, UM_UPDATE_COMMAND, CMD_SECOND_INSTANCE,
                            static_cast<std::intptr_t>(options.bits));
      if (g_lowerCommandLine.find("/mainwnd") != std::string::npos) {
        if (auto value = FindMainWindowValue(g_lowerCommandLine)) {
          platform::PostMessage(running, UM_UPDATE_COMMAND, CMD_MAIN_WINDOW, *value);
        }
      }
      Log("单例程序exit");
      platform::ExitProcessNow(kExitCode);
    }
    // The first one is still starting, or it crashed and something else
    // keeps the name: run as a full instance.
  }
  // Before anything touches the suite: an install a killed run left half done.
  RecoverInterruptedInstall(*profile);

  Log("Enable3dControls");

  Log("加载语言开始");
  LanguagePack::Instance().Load(profile->languageFilePath);
  Log("加载语言结束");

  CUpdateMainDlg dialog(options);
  // From here a request to end from outside closes the dialog, which ends the
  // run like its cancel, on the dialog's thread.
  SetMainDialog(&dialog);
  dialog.DoModal();

  SetMainDialog(nullptr);
  dialog.Destroy();
  return true;
}

void TerminateUpdater() { EndRun(MainDialog()); }

void CleanDownloadFiles() {
  const ProductProfile* profile = GetProductProfile();
  if (!profile || profile->downloadFolder.empty() || !platform::DirectoryExists(profile->downloadFolder))
    return;
  std::string downloadFolder = WithoutTrailingSeparators(profile->downloadFolder);
  std::string updateFolder = WithoutTrailingSeparators(profile->updateFolder);
  for (int attempt = 0; attempt < kCleanAttempts; ++attempt) {
    if (platform::DeleteFile(profile->localManifestPath)) {
      Log("删除下载文件成功:", profile->localManifestPath);
    } else {
      Log("删除下载文件失败,即将重试:", profile->localManifestPath);
    }
    if (platform::DeleteFolderTree(downloadFolder)) {
      Log("删除下载文件成功:", downloadFolder);
      platform::DeleteFolderTree(updateFolder);
      return;
    }
    Log("删除下载文件失败,即将重试:", downloadFolder);
    std::this_thread::sleep_for(kCleanRetryPause);
  }
  Log("删除下载文件失败,尝试清空文件内容:", updateFolder);
  platform::DeleteFolderTree(updateFolder);
  platform::DeleteFolderTree(updateFolder);
}

int StopPeerDownload() {
  Log("程序退出，准备 end p2p下载");
  P2PLibrary& library = P2PLibrary::Instance();
  library.Stop();
  std::this_thread::sleep_for(kPeerStopPause);
  library.End();
  Log("程序退出，end p2p下载完成");
  return 0;
}

void StopPeerDownloadBounded() {
  // The thread may outlive the wait; the process ends under it then.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done] {
    StopPeerDownload();
    done->set_value();
  }).detach();
  finished.wait_for(kPeerStopLimit);
}

}  // namespace update

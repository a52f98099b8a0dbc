#include "update/app/main_dialog.h"

#include <cstdio>
#include <filesystem>

#include "common/ini.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "update/app/update_app.h"
#include "update/base/update_commands.h"
#include "update/base/update_log.h"
#include "update/config/product_profile.h"
#include "update/config/update_manifest.h"

namespace update {
namespace {

void CreateFolderOf(const std::string& path) {
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
}

}  // namespace

SecondInstanceHandOver HandOverFromSecondInstance(std::uint32_t ownFlags,
                                                  std::uint32_t otherFlags) {
  SecondInstanceHandOver result;
  result.flags = ownFlags;
  if (otherFlags & kOptSilent) {
    result.ignored = true;
    return result;
  }
  if (ownFlags & kOptSilent) {
    result.leavesSilent = true;
    result.flags &= ~static_cast<std::uint32_t>(kOptSilent);
  }
  if (otherFlags & kOptFromLauncher) result.flags |= kOptFromLauncher;
  // A launcher-started run installs from the local copy; it never downloads.
  if ((otherFlags & kOptP2P) && !(result.flags & kOptFromLauncher)) result.flags |= kOptP2P;
  if (otherFlags & kOptFileMissing) result.flags |= kOptFileMissing;
  return result;
}

CUpdateMainDlg::CUpdateMainDlg(RunState state) : state_(state) {}
CUpdateMainDlg::~CUpdateMainDlg() = default;

int CUpdateMainDlg::DoModal() {
  OnInitDialog();
  return RunModal();
}

void CUpdateMainDlg::OnInitDialog() {
  const ProductProfile* profile = GetProductProfile();
  // The download and the P2P library need their folders; errors show later.
  CreateFolderOf(profile->downloadFolder);
  CreateFolderOf(profile->p2pLibraryPath);
  if (!Publish(kMainWindowClass)) Log("主窗口类名发布失败：", kMainWindowClass);
}

void CUpdateMainDlg::RemoveTrayIcon() {}

void CUpdateMainDlg::ShowTrayIconForSecondInstance() {}

void CUpdateMainDlg::ShowStatusFromTray() {}

std::intptr_t CUpdateMainDlg::WindowProc(std::uint32_t msg, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
  if (msg == UM_UPDATE_COMMAND) {
    switch (wParam) {
      case CMD_SECOND_INSTANCE:
        OnSecondInstance(static_cast<std::uint32_t>(lParam));
        return 0;
      case CMD_MAIN_WINDOW:
        OnMainWindow(lParam);
        return 0;
      case CMD_EXIT_REQUEST:
        OnExitRequest(lParam);
        return 0;
      default:
        return 0;
    }
  }
  // Closing the dialog is its cancel operation: the normal end of a run.
  if (msg == platform::WM_CLOSE) TerminateUpdater();
  return MessageWindow::WindowProc(msg, wParam, lParam);
}

void CUpdateMainDlg::OnSecondInstance(std::uint32_t otherFlags) {
  SecondInstanceHandOver handOver = HandOverFromSecondInstance(state_.options.bits, otherFlags);
  if (handOver.ignored) return;
  if (handOver.leavesSilent) {
    ShowTrayIconForSecondInstance();
    state_.options.Set(kOptSilent, false);
    Log("第一实例存在silent参数,第二实例创建,启动气泡提示");
  }
  ShowStatusFromTray();
  state_.options.bits = handOver.flags;
}

void CUpdateMainDlg::OnMainWindow(std::intptr_t value) {
  state_.suiteMainWindow = static_cast<std::uint64_t>(value);
}

void CUpdateMainDlg::OnExitRequest(std::intptr_t screen) {
  const ProductProfile* profile = GetProductProfile();
  // An installation is running: it must not be cut off by a closed window.
  if (platform::NamedMutex::Open(profile->edition->installingMutexName)) return;

  RemoveTrayIcon();
  if (screen != kScreenChangeLog && screen != kScreenQuestion) {
    // The next run resumes this download without asking.
    char urlLine[512];
    std::snprintf(urlLine, sizeof urlLine, "URL=%s", GetUpdateManifest().downloadUrl.c_str());
    ini::WriteSection(profile->deployFile, "IS_OVER", {"DOWN_OVER=no"});
    ini::WriteSection(profile->deployFile, "URL", {urlLine});
  }
  if (state_.options.Has(kOptP2P) && screen != kScreenChangeLog) StopPeerDownloadBounded();
  Log("P2P结束程序exit");
  platform::ExitProcessNow(1);
}

}  // namespace update

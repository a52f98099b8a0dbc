/*
 * Ends an installation once its copy and install steps have given their exit codes. FinishInstall
 * judges the two codes and picks one of three endings: failure, the move to the new generation, or
 * an ordinary success. Each ending logs, sends feedback or counts statistics, and starts either
 * the suite's main program or the new generation. Window, tray and process end go through the
 * InstallFlowHost passed in. InstallInfoText builds the feedback text in the system code page, and
 * UninstallOldGeneration launches the old generation's uninstall command, read from the registry,
 * hidden.
 */
#include "update/install/install_finish.h"

#include <cstdio>

#include "base/codepage.h"
#include "platform/drives.h"
#include "platform/message_window.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "update/base/language_pack.h"
#include "update/base/update_commands.h"
#include "update/base/update_log.h"
#include "update/check/feedback.h"
#include "update/check/statistics.h"
#include "update/profile/option_flags.h"

namespace update {
namespace {

constexpr char kFromUpdate[] = "/FromUpdate";


// The suite is restarted before the feedback is sent, and the fixed pause comes before
// CloseUpdater. The 0 reaches the caller only if the host's CloseUpdater returns.
int FinishFailed(const InstallSettings& settings, InstallFlowHost& host, int copyCode, int installCode,
                 const std::string& failedFile) {
  platform::PostMessage(settings.panel, UM_UPDATE_COMMAND, CMD_SHOW_ERROR, 2);
  Log("更新失败");
  // Failure points are counted only for a run carrying kOptUpdateToV5; an ordinary failed update
  // counts none.
  if (settings.options & kOptUpdateToV5) {
    CountStatisticsPoint(kPointUpdateFailed);
    CountStatisticsPoint(kPointInstallFailed);
  }
  host.ShowStatus(LanguagePack::Instance().Formatted(Update1007));
  StartSuiteAfterUpdate(settings);
  SendFeedback("1", "Update Fail",
               InstallInfoText(false, settings.appFolder, copyCode, installCode, failedFile));
  Log("更新失败发送反馈");
  host.Wait(kInstallPauseMs);
  host.CloseUpdater();
  return 0;
}

// The new program is started before the old generation's uninstaller, so the uninstaller runs only
// after the new generation has been launched.
int FinishMovedToNewGeneration(const InstallSettings& settings, InstallFlowHost& host) {
  CountStatisticsPoint(kPointInstalled);
  Log("启动V5");
  const std::string folder = NewGenerationFolder(settings.appFolder);
  const std::string program = folder + kNewGenerationExe;
  Log("启动路径为：", program);
  // Started in its own folder, as the new generation expects.
  platform::ShellOpen(program, "", folder, platform::ShowWindow::Normal);
  host.MarkUpdateFinished();
  host.RunClosingSteps();
  UninstallOldGeneration();
  host.CloseUpdater();
  return 1;
}

int FinishSucceeded(const InstallSettings& settings, InstallFlowHost& host, int copyCode, int installCode,
                    const std::string& failedFile) {
  SendFeedback("0", "Update Success",
               InstallInfoText(true, settings.appFolder, copyCode, installCode, failedFile));
  Log("更新成功发送反馈");
  host.MarkUpdateFinished();
  host.RunFinishingSteps();
  Log("启动LAUNCHER程序,带/FromUpdate参数");
  StartSuiteAfterUpdate(settings);
  const bool p2p = settings.options & kOptP2P;
  // With silent and P2P, the updater closes at once. With neither, it pauses, then closes. With
  // P2P alone, it pauses and hides the tray icon but stays running.
  if ((settings.options & kOptSilent) || !p2p) {
    Log("无p2p参数，启动程序后退出");
    if (!p2p) host.Wait(kInstallPauseMs);
    host.CloseUpdater();
  } else {
    Log("停留p2p 10分钟");
    host.Wait(kInstallPauseMs);
    host.HideTrayIcon();
  }
  return 1;
}

// "C:\...\uninstall.exe" or the path alone, as the uninstall record holds it:
// the program's local path and whatever arguments followed it.
void SplitUninstallString(const std::string& text, std::string* program, std::string* arguments) {
  if (!text.empty() && text.front() == '"') {
    const auto close = text.find('"', 1);
    *program = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    *arguments = close == std::string::npos ? "" : text.substr(close + 1);
  } else {
    *program = text;
    // Unquoted text is taken whole as the program, spaces included.
    arguments->clear();
  }
  *program = platform::ToLocalPath(*program);
}

}  // namespace

std::string InstallInfoText(bool succeeded, const std::string& appFolderUtf8, int copyCode, int installCode,
                            const std::string& failedFileUtf8) {
  // Both paths are converted before formatting, because the report text is in the system code
  // page.
  const std::string appFolder = codepage::Utf8ToAcp(appFolderUtf8);
  const std::string failedFile = codepage::Utf8ToAcp(failedFileUtf8);
  const char* format = succeeded ? "info:[insertdir=%s,CopyFileExitCode=%d,InsertExitCode=%d,copyfailfile=%s]"
                                 : "info:[insertdir=%s,CopyFileExitCode=%d,ExitCodeProcess=%d,copyfailfile=%s]";
  // The paths may be long: size the text to fit rather than cut it.
  const int size = std::snprintf(nullptr, 0, format, appFolder.c_str(), copyCode, installCode, failedFile.c_str());
  // One byte more than the measured length, for the terminating null snprintf writes.
  std::string info(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(info.data(), info.size(), format, appFolder.c_str(), copyCode, installCode, failedFile.c_str());
  // Drops that null so the string's size equals the text's length.
  info.pop_back();
  return info;
}

// Example: copy 0 with install -1 succeeds; copy 1 with install -1 fails, because the step that
// did not run cannot pass.
bool InstallSucceeded(int copyExitCode, int installExitCode) { return copyExitCode == 0 || installExitCode == 0; }

void StartSuiteAfterUpdate(const InstallSettings& settings) {
  platform::ShellOpen(settings.appFolder + settings.mainExe, kFromUpdate, "", platform::ShowWindow::Normal);
}

int FinishInstall(const InstallSettings& settings, InstallFlowHost& host, int copyExitCode, int installExitCode,
                  const std::string& failedFile) {
  // Failure is tested first, so a failed move to the new generation still takes the failure
  // ending.
  if (!InstallSucceeded(copyExitCode, installExitCode))
    return FinishFailed(settings, host, copyExitCode, installExitCode, failedFile);
  if (settings.options & kOptUpdateToV5) return FinishMovedToNewGeneration(settings, host);
  return FinishSucceeded(settings, host, copyExitCode, installExitCode, failedFile);
}

void UninstallOldGeneration() {
  using namespace platform::registry;
  const auto uninstall = ReadString(Hive::LocalMachine, kOldGenerationUninstallKey, "UninstallString");
  if (uninstall) Log("V3卸载路径为", *uninstall);
  // The value is logged even when empty; a missing or empty value starts nothing.
  if (!uninstall || uninstall->empty()) return;
  Log("运行卸载V3开始");
  std::string program, arguments;
  SplitUninstallString(*uninstall, &program, &arguments);
  // Opened as the shell would, never through a command interpreter.
  platform::ShellOpen(program, arguments + " /LTSILENT /VERYSILENT", "", platform::ShowWindow::Hidden);
  Log("运行卸载V3结束");
}

}  // namespace update

/*
 * UpdateFlow drives one updater run for a FlowDialog. RunUpdateFlow gets a manifest, either from
 * the local copy or through RunUpdateCheck. It then asks the user in ConfirmUpdate, fetches the
 * package in DownloadPackage, verifies it, and hands it to Install. Install runs a
 * PackageInstaller through DialogInstallHost. Each step that stops the run either calls
 * dialog_.EndRun or leaves a panel or timer to end it. The IS_OVER and URL sections of the deploy
 * file carry a download's state between runs, so a later run can resume or skip the download.
 */
#include "update/app/update_flow.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/codepage.h"
#include "base/ini.h"
#include "platform/dialog_template.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/message_window.h"
#include "update/app/update_app.h"
#include "update/base/language_pack.h"
#include "update/base/update_commands.h"
#include "update/base/update_log.h"
#include "update/check/feedback.h"
#include "update/check/release_signature.h"
#include "update/check/statistics.h"
#include "update/check/update_check.h"
#include "update/download/download_task.h"
#include "update/install/install_finish.h"
#include "update/install/install_flow_host.h"
#include "update/install/package_installer.h"
#include "update/install/process_control.h"
#include "update/profile/option_flags.h"
#include "update/ui/update_panel.h"
#include "update/ui/write_text_file.h"

namespace update {
namespace {

constexpr std::uint32_t kEndPauseMs = 5000;
// Poll interval for the loops that wait on the panel's answer.
constexpr std::uint32_t kChoicePollMs = 500;
// UM_SUITE_VERSION_WRITTEN: tells the suite's window that a new version was recorded.
constexpr std::uint32_t UM_SUITE_VERSION_WRITTEN = platform::WM_USER + 340;

// Test markers: files in "updateTest" beside the updater; only their
// existence counts, and only with "/test" on the command line.
struct TestMarker {
  // Path relative to the updater's folder.
  const char* file;
  const char* logLine;
};
constexpr TestMarker kChangeLogLater{"updateTest/later.txt", "在日志页面检测到later.txt文件，选择稍后再说"};
constexpr TestMarker kChangeLogUpdateNow{"updateTest/updateNow.txt",
                                         "在日志页面检测到updateNow.txt文件，选择立即升级"};
constexpr TestMarker kQuestionLater{"updateTest/laterclose.txt", "在升级页面检测到later.txt文件，选择稍后再说"};
constexpr TestMarker kQuestionClose{"updateTest/close.txt", "在升级页面检测到close.txt，选择立即关闭主程序并继续"};

const LanguagePack& Texts() { return LanguagePack::Instance(); }

// Formatted lines are built in a 512-byte buffer, as the records always were.
std::string Line512(const char* format, const std::string& value) {
  // snprintf cuts the result to 511 bytes. With "URL=%s", a URL longer than 507 bytes is stored
  // cut short.
  char line[512];
  std::snprintf(line, sizeof line, format, value.c_str());
  return line;
}

// What the installer needs of the flow, passed on to the dialog.
class DialogInstallHost : public InstallFlowHost {
 public:
  // Holds references only; Install creates it as a local, so it lives no longer than that call.
  DialogInstallHost(FlowDialog& dialog, const ProductProfile& profile) : dialog_(dialog), profile_(profile) {}
  void ShowStatus(const std::string& text) override { dialog_.ShowStatusBalloon(text); }
  void Wait(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void MarkUpdateFinished() override { dialog_.MarkUpdateFinished(); }
  // The run ends right after these; nothing is left to arm.
  void RunClosingSteps() override {}
  // The updater may stay (for the peer-to-peer library) until the timer ends it.
  void RunFinishingSteps() override { dialog_.ArmFinishTimer(profile_.installTimerPeriod); }
  void HideTrayIcon() override { dialog_.HideTrayIcon(); }
  void CloseUpdater() override { dialog_.EndRun(); }

 private:
  FlowDialog& dialog_;
  const ProductProfile& profile_;
};

}  // namespace

void RecordDownloadState(const ProductProfile& profile, bool finished, const std::string& url) {
  // ConfirmUpdate and DownloadPackage compare these records with the manifest's URL to decide
  // whether to resume the download or skip it.
  ini::WriteSection(profile.deployFile, "IS_OVER", {finished ? "DOWN_OVER=yes" : "DOWN_OVER=no"});
  ini::WriteSection(profile.deployFile, "URL", {Line512("URL=%s", url)});
}

UpdateFlow::UpdateFlow(FlowDialog& dialog, FlowContext context) : dialog_(dialog), context_(std::move(context)) {}
UpdateFlow::~UpdateFlow() = default;

// Reads the dialog's bits on every call, so bits that RunUpdateCheck adds count from then on.
bool UpdateFlow::Has(std::uint32_t bit) const { return (dialog_.OptionBits() & bit) != 0; }

void UpdateFlow::Wait(std::uint32_t ms) const { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void UpdateFlow::RunUpdateFlow() {
  const ProductProfile& profile = *context_.profile;
  UpdateManifest& manifest = *context_.manifest;

  // Obtain the manifest: the local copy for the two launcher-driven modes,
  // the server otherwise.
  if (Has(kOptNoExistV5) || Has(kOptFromLauncher)) {
    // When both bits are set, NoExistV5 decides the log line and skips SetStartedFromLauncher.
    const bool noExist = Has(kOptNoExistV5);
    Log(noExist ? "带NOEXISTV5 参数启动载入本s地xml文档" : "带FROMLANCHER 参数启动载入本s地xml文档",
        profile.localManifestPath);
    if (!LoadManifestFromFile(profile.localManifestPath, &manifest)) {
      Wait(kEndPauseMs);
      Log("载入xml文件失败");
      return dialog_.EndRun();
    }
    if (!noExist) {
      Log("带FROMLANCHER启动,去除菜单项第一项");
      dialog_.SetStartedFromLauncher();
    }
  } else {
    dialog_.ShowStatusBalloon(Texts().Get(Update1001));
    if (!RunUpdateCheck()) {
      dialog_.ShowStatusBalloon(Texts().Get(Update1002));
      Log("程序已经更新到最新版本");
      return dialog_.EndRun();
    }
    Log("从服务器请求xml数据成功");
  }
  // The dialog receives the manifest before the empty-field checks below, even when the run then
  // ends.
  dialog_.ManifestReady(manifest);

  if (manifest.versionCode.empty()) {
    dialog_.ShowStatusBalloon(Texts().Get(Update1022));
    Wait(kEndPauseMs);
    return dialog_.EndRun();
  }
  if (manifest.downloadUrl.empty()) {
    Log("无可用更新，下载地址为空");
    dialog_.ShowStatusBalloon(Texts().Get(Update1002));
    Wait(kEndPauseMs);
    return dialog_.EndRun();
  }

  std::string doneValue, recordedUrl;
  // From the launcher the prompt is skipped and doneValue and recordedUrl stay empty;
  // DownloadPackage is skipped as well.
  if (!Has(kOptFromLauncher) && !ConfirmUpdate(&doneValue, &recordedUrl)) {
    Log("用户选择暂不更新,程序退出");
    return dialog_.EndRun();
  }

  download_ = std::make_unique<DownloadTask>(profile, manifest, Has(kOptP2P), dialog_.ProgressWindow());
  download_->PrepareDownload();
  // Started to install a package kept earlier: without it there is nothing
  // to check, and a checksum report would name the wrong fault.
  if (Has(kOptFromLauncher) && !download_->HasKeptPackage()) {
    Log("前次保存的更新包不存在，程序退出");
    return dialog_.EndRun();
  }

  // Returns 0 on a failed download, on a silent download kept for later, or on a "later" answer.
  if (!Has(kOptFromLauncher) && !DownloadPackage(doneValue, recordedUrl)) {
    Log("下载完成，程序退出");
    // Not silent: the panel shows its last screen and ends the run when
    // closed. A test marker answered without a screen, so nothing would.
    if (Has(kOptSilent) || answeredByMarker_) dialog_.EndRun();
    return;
  }

  // Anything but 1 is a failure; error screen 2 is the verification error, while 1 is used for a
  // failed download.
  if (download_->VerifyPackage() != 1) {
    platform::PostMessage(dialog_.PanelWindow(), UM_UPDATE_COMMAND, CMD_SHOW_ERROR, 2);
    Wait(kEndPauseMs);
    return dialog_.EndRun();
  }

  Log("准备进入更新逻辑");
  if (!Has(kOptFromLauncher)) dialog_.ShowStatusBalloon(Texts().Formatted(Update1003));
  Install();
}

// Returns 0 only when the installer fails, after ending the run; otherwise it returns 1.
int UpdateFlow::Install() {
  const ProductProfile& profile = *context_.profile;
  const UpdateManifest& manifest = *context_.manifest;

  InstallSettings settings;
  settings.packagePath = download_->packagePath();
  settings.appFolder = context_.appDir;
  settings.updateType = manifest.updateType;
  settings.versionCode = manifest.versionCode;
  settings.langType = profile.langType;
  settings.mainExe = profile.edition->mainExe;
  settings.installingMutexName = profile.edition->installingMutexName;
  settings.options = dialog_.OptionBits();
  settings.panel = dialog_.PanelWindow();
  settings.progressWindow = dialog_.ProgressWindow();

  DialogInstallHost host(dialog_, profile);
  SuiteProcessControl processes(SuiteNamesOf(profile, context_.appDir));
  PackageInstaller installer(settings, download_->TakeCheckedPackage(), processes, host);
  // Not cleared on failure, because the run ends right after.
  dialog_.SetPanelBusy(true);
  const int installed = installer.InstallPackage();
  if (!installed) {
    if (Has(kOptUpdateToV5)) {
      CountStatisticsPoint(kPointUpdateFailed);
      CountStatisticsPoint(kPointInstallFailed);
    }
    Log("更新失败，程序退出");
    dialog_.EndRun();
    return 0;
  }
  dialog_.SetPanelBusy(false);

  const InstallOutcome& outcome = installer.outcome();
  // The floor below which no signed release is taken again.
  if (download_->signedRelease() && InstallSucceeded(outcome.copyExitCode, outcome.installExitCode) &&
      !RecordSignedFloor(profile.edition->clientType, codepage::AcpToUtf8(manifest.versionCode)))
    Log("无法记录已安装的签名版本");
  // From the launcher: feedback code "0" on success or "1" on failure, then the download files are
  // cleaned, the suite is started again and the dialog ends after the relaunch.
  if (Has(kOptFromLauncher)) {
    const bool succeeded = InstallSucceeded(outcome.copyExitCode, outcome.installExitCode);
    if (succeeded) dialog_.ShowStatusBalloon(Texts().Formatted(Update1004));
    SendFeedback(succeeded ? "0" : "1", succeeded ? "Update Success" : "Update Fail",
                 InstallInfoText(succeeded, context_.appDir, outcome.copyExitCode, outcome.installExitCode,
                                 outcome.failedFile));
    Log("启动LAUNCHER程序,带/FromUpdate参数");
    CleanDownloadFiles();
    StartSuiteAfterUpdate(settings);
    dialog_.EndAfterRelaunch();
    return 1;
  }

  Log("更新完成，进入收尾逻辑");
  // When FinishInstall returns true, the host's finishing steps arm the timer that ends the run.
  if (!FinishInstall(settings, host, outcome.copyExitCode, outcome.installExitCode, outcome.failedFile))
    dialog_.EndRun();
  return 1;
}

int UpdateFlow::RunUpdateCheck() {
  UpdateCheckRequest request;
  // Download type "1" is requested when the file-missing option is set, "0" otherwise.
  request.downType = Has(kOptFileMissing) ? "1" : "0";
  request.pcsuitelang = context_.profile->langType;
  request.clienttype = "3.x";
  Log("检查更新，请求类型：", request.downType);
  CompleteUpdateCheckRequest(&request, *context_.profile, context_.rawCommandLine);

  // A copy is passed in so the check can add bits; they are merged back into the dialog below.
  OptionFlags options{dialog_.OptionBits()};
  const bool offered = CheckForUpdate(request, *context_.profile, *context_.manifest, options);
  // The check may have added "/updatetov5".
  dialog_.AddOptionBits(options.bits);
  if (offered) {
    LogAcp("与服务器交互返回有更新 写入版本号：", context_.manifest->versionCode);
    // On an offer, the manifest's version is recorded; otherwise the request's client field is
    // recorded.
    RecordVersion(context_.manifest->versionCode);
    return 1;
  }
  LogAcp("与服务器交互返回无更新 写入版本号：", request.client);
  RecordVersion(request.client);
  return 0;
}

void UpdateFlow::RecordVersion(const std::string& version) {
  const ProductProfile& profile = *context_.profile;
  ini::WriteString(profile.productConfigFile, "General", "ProductLastVersion", version);
  const std::string windowClass = profile.edition->suiteWindowClass;
  // The suite's window is told only when it exists; a missing window is only logged.
  if (platform::WindowHandle suite = platform::FindWindowByClass(windowClass)) {
    platform::PostMessage(suite, UM_SUITE_VERSION_WRITTEN, 0, 0);
    Log(windowClass + "发送成功");
  } else {
    Log("主程序不存在" + windowClass + "发送失败");
  }
}

int UpdateFlow::ConfirmUpdate(std::string* doneValue, std::string* url) {
  // Silent runs never read the deploy file, so doneValue and url stay empty and DownloadPackage
  // always downloads.
  if (Has(kOptSilent)) return 1;
  const ProductProfile& profile = *context_.profile;
  *doneValue = ini::GetString(profile.deployFile, "IS_OVER", "down_over", "", 10);
  *url = ini::GetString(profile.deployFile, "URL", "URL", "", 512);
  // For example, DOWN_OVER=no with the same URL means an unfinished download of this package, so
  // it resumes without asking.
  if (*doneValue == "no" && *url == context_.manifest->downloadUrl) {
    Log("前次下载未完成，直接进入下载");
    return 1;
  }
  dialog_.ShowStatusBalloon("");
  dialog_.SetPanelActive();
  if (context_.testMode) {
    // -1 means no marker was found, and the change-log panel is shown as usual.
    const int marker = ApplyTestMarker(1);
    if (marker != -1) return marker;
  }
  if (dialog_.RunChangeLogPanel() == platform::IDCANCEL) {
    RecordLater();
    return 0;
  }
  return 1;
}

void UpdateFlow::RecordLater() {
  const UpdateManifest& manifest = *context_.manifest;
  // A forced update is not recorded as skipped, but the dialog is still told that "later" was
  // chosen.
  if (manifest.forceUpdate != 1) {
    LogAcp("用户选择 稍后再说 版本为：", manifest.versionCode);
    ini::WriteSection(context_.profile->launcherDeployFile, "NOT_UPDATE_VERSION",
                      {Line512("NOT_UPDATE_VERSION=%s", manifest.versionCode)});
    // The answer is kept for the launcher's next prompt (and keeps the end of
    // the run from clearing the update folder with this record). Nothing was
    // downloaded, so no package is recorded: the next run would skip its
    // download and fail on a file that is not there.
    SaveLocalManifest();
  }
  dialog_.LaterRecorded();
}

void UpdateFlow::RecordLaterOnClose() {
  Log("用户选择暂不升级，保存xml文档,系统退出");
  KeepDownloadForLater();
  dialog_.LaterRecorded();
}

void UpdateFlow::SaveLocalManifest() {
  // In NoExistV5 mode the manifest came from this very file, so it is not written back.
  if (!Has(kOptNoExistV5))
    WriteTextFile(context_.manifest->responseText, context_.profile->localManifestPath, false);
}

void UpdateFlow::KeepDownloadForLater() {
  SaveLocalManifest();
  // With DOWN_OVER=yes and this URL, the next run's DownloadPackage installs the kept package
  // without downloading it again.
  RecordDownloadState(*context_.profile, true, context_.manifest->downloadUrl);
}

int UpdateFlow::DownloadPackage(const std::string& doneValue, const std::string& url) {
  const ProductProfile& profile = *context_.profile;
  dialog_.ShowStatusBalloon(Texts().Formatted(Update1003));

  // For example, "yes" with a matching URL and a kept package skips the download; "yes" with no
  // kept package downloads again.
  const bool recordedDone = doneValue == "yes" && url == context_.manifest->downloadUrl;
  if (recordedDone && download_->HasKeptPackage()) {
    Log("前次已下载完成，当未升级，此次不下载直接进入更新");
  } else {
    if (recordedDone) Log("前次保存的更新包不存在或大小不符，重新下载");
    Log("进入下载");
    platform::PostMessage(dialog_.PanelWindow(), UM_UPDATE_COMMAND, CMD_SHOW_PROGRESS, 2);
    dialog_.SetPanelActive();
    if (download_->Download() != 1) {
      dialog_.ShowStatusBalloon(Texts().Get(Update1006));
      // A failed download leaves no partial files in the update folder.
      platform::DeleteFolderTree(profile.updateFolder);
      Log("下载失败");
      if (Has(kOptUpdateToV5)) {
        CountStatisticsPoint(kPointUpdateFailed);
        CountStatisticsPoint(kPointDownloadFailed);
      }
      if (Has(kOptSilent)) {
        Log("包含有silent，直接退出");
        return 0;
      }
      platform::PostMessage(dialog_.PanelWindow(), UM_UPDATE_COMMAND, CMD_SHOW_ERROR, 1);
      while (dialog_.PanelChoice() != PanelAnswer::Later) Wait(kChoicePollMs);
      return 0;
    }
  }

  Log("下载完成");
  if (Has(kOptSilent)) {
    Log("下载成功检测到SILENT参数,保存xml文档,系统退出");
    KeepDownloadForLater();
    return 0;
  }
  // When the launcher is not running, nothing needs closing, so the flow installs without asking.
  if (!IsProcessRunning(profile.launcherPath)) return 1;

  dialog_.ShowStatusBalloon("");
  if (context_.testMode) {
    const int marker = ApplyTestMarker(2);
    // Only the "later" marker (0) leaves no screen open, so RunUpdateFlow must end the run itself.
    answeredByMarker_ = marker == 0;
    if (marker != -1) return marker;
  }
  platform::PostMessage(dialog_.PanelWindow(), UM_UPDATE_COMMAND, CMD_SHOW_CONFIRM, 0);
  PanelAnswer choice;
  while ((choice = dialog_.PanelChoice()) == PanelAnswer::None) Wait(kChoicePollMs);
  if (choice == PanelAnswer::Later) {
    RecordLaterOnClose();
    return 0;
  }
  return 1;
}

int UpdateFlow::ApplyTestMarker(int screen) {
  const TestMarker& later = screen == 1 ? kChangeLogLater : kQuestionLater;
  const TestMarker& goOn = screen == 1 ? kChangeLogUpdateNow : kQuestionClose;
  // The later marker wins over its partner.
  if (platform::FileExists(context_.appDir + later.file)) {
    Log(later.logLine);
    // On the change-log screen nothing has been downloaded yet; on the question screen the
    // finished download is kept for a later run.
    if (screen == 1) {
      RecordLater();
    } else {
      RecordLaterOnClose();
    }
    return 0;
  }
  if (platform::FileExists(context_.appDir + goOn.file)) {
    Log(goOn.logLine);
    return 1;
  }
  return -1;
}

}  // namespace update

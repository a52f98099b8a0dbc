#include "update/install/package_installer.h"

#include <cstdio>
#include <memory>

#include "platform/command_line.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "update/base/language_pack.h"
#include "update/base/update_commands.h"
#include "update/base/update_log.h"
#include "update/config/option_flags.h"
#include "update/install/unpack.h"

namespace update {

PackageInstaller::PackageInstaller(InstallSettings settings, const SuiteProcessControl& processes,
                                   InstallFlowHost& host, CopyTimings copyTimings)
    : settings_(std::move(settings)),
      unpackFolder_(settings_.UnpackFolder()),
      processes_(processes),
      host_(host),
      copyTimings_(copyTimings) {}

bool PackageInstaller::RunHelper(const char* fileName, const char* foundLine) {
  const std::string path = unpackFolder_ + fileName;
  if (!platform::FileExists(path)) return false;
  Log(foundLine, path);
  RunAsUser(path, platform::JoinCommandLine({settings_.appFolder}), kWaitForever);
  return true;
}

int PackageInstaller::InstallPackage() {
  outcome_ = {};
  // A package with an entry we could not write is not the package whose
  // checksum passed: installing the rest would leave a broken suite.
  if (!Unpack(settings_.packagePath)) {
    host_.ShowStatus(LanguagePack::Instance().Formatted(Update1007));
    Log("解压失败!");
    platform::PostMessage(settings_.panel, UM_UPDATE_COMMAND, CMD_SHOW_ERROR, 2);
    return 0;
  }
  Log("解压完成");
  if (settings_.IsIncremental())
    platform::PostMessage(settings_.panel, UM_UPDATE_COMMAND, CMD_SHOW_PROGRESS, 1);
  else
    platform::PostMessage(settings_.panel, UM_UPDATE_COMMAND, CMD_SHOW_FAKE_PROGRESS, 0);

  // The new updater cannot replace the running one: it is staged for the
  // next start. A package without one simply fails this copy.
  const std::string stagedFolder = settings_.appFolder + "update/";
  const std::string newUpdater = unpackFolder_ + "update.exe";
  if (platform::FileExists(newUpdater)) platform::CreateFolders(stagedFolder);
  platform::CopyFileOver(newUpdater, stagedFolder + "update.exe");
  Log("更新update.exe完成");

  processes_.RunShutdownSequence("");
  Log("杀死服务于进程完成");

  if (RunHelper("update_before.exe", "发现更新前文件")) host_.Wait(kInstallPauseMs);

  {
    // Tells the suite's other programs that files are being replaced.
    bool existed = false;
    auto installing = platform::NamedMutex::Create(settings_.installingMutexName, false, &existed);
    if (settings_.IsIncremental()) {
      const LanguagePack& texts = LanguagePack::Instance();
      host_.ShowStatus(texts.Get(Update1010) + texts.Formatted(Update1003));
      IncrementalUpdate copy(unpackFolder_, settings_.appFolder, settings_.progressWindow, settings_.versionCode,
                             processes_, copyTimings_);
      copy.RunIncrementalUpdate();
      outcome_.copyExitCode = copy.result();
      outcome_.failedFile = copy.failedFile();
      Log("执行增量更新完成：");
    } else {
      // Setup.exe records the version it installs itself, as the suite's
      // setup always does; the installer writes no version record here.
      outcome_.installExitCode = RunSetup();
      Log("执行安装包：", unpackFolder_ + "Setup.exe");
    }
  }

  RunHelper("update_after.exe", "发现更新后程序");
  return 1;
}

int PackageInstaller::RunSetup() {
  platform::PostMessage(settings_.panel, UM_UPDATE_COMMAND, CMD_SHOW_FAKE_PROGRESS, 0);
  const std::string installFolder = (settings_.options & kOptUpdateToV5) ? NewGenerationFolder(settings_.appFolder)
                                                                          : settings_.appFolder;
  const std::string arguments =
      " /ltsilent /verysilent /LangType=\"" + settings_.langType + "\" /dir=\"" + installFolder + "\"";
  Log("安装包运行参数", arguments);

  int exitCode = -1;
  std::string error;
  auto setup = platform::StartProcess(unpackFolder_ + "Setup.exe", arguments, "", platform::ShowWindow::Hidden, &error);
  if (setup) {
    Log("运行安装包结束");
    setup->Wait(settings_.setupLimitMs);
    Log("运行安装包结束");
    exitCode = static_cast<int>(setup->ExitCode());
    Log("获取返回值");
  } else {
    Log("安装包无法启动：", error);
  }
  char code[16];
  std::snprintf(code, sizeof code, "%d", exitCode);
  Log("安装完成返回值:", code);
  return exitCode;
}

}  // namespace update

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
#include "update/install/unpack.h"
#include "update/profile/option_flags.h"

namespace update {

PackageInstaller::PackageInstaller(InstallSettings settings, platform::PositionalFile package,
                                   const SuiteProcessControl& processes, InstallFlowHost& host,
                                   CopyTimings copyTimings)
    : settings_(std::move(settings)),
      package_(std::move(package)),
      unpackFolder_(settings_.UnpackFolder()),
      processes_(processes),
      host_(host),
      copyTimings_(copyTimings) {}

PackageInstaller::HelperRun PackageInstaller::RunHelper(const char* fileName, const char* foundLine) {
  const PackageProgram helper(entries_, fileName);
  if (!helper.listed()) return HelperRun::kNone;
  if (helper.refused()) return HelperRun::kRefused;
  Log(foundLine, helper.path());
  RunAsUser(helper, platform::JoinCommandLine({settings_.appFolder}), kWaitForever);
  return HelperRun::kRan;
}

bool PackageInstaller::StageNewUpdater() {
  // The new updater cannot replace the running one: it is staged for the
  // next start. A package without one stages nothing.
  const std::string stagedFolder = settings_.appFolder + "update/";
  const CheckedFile newUpdater = entries_.Check(unpackFolder_ + "update.exe");
  if (newUpdater.verdict == CheckedFile::Verdict::kChanged) return false;
  if (newUpdater.good() && platform::CreateFolders(stagedFolder))
    platform::CopyFileOver(newUpdater.ReadPath(), stagedFolder + "update.exe");
  Log("更新update.exe完成");
  return true;
}

void PackageInstaller::Refuse(const std::string& path) {
  Log(kChangedPackageLine, path);
  outcome_.failedFile = path;
  // The install step that did not run fails; a full package's codes both stay -1.
  if (settings_.IsIncremental()) outcome_.copyExitCode = 1;
}

int PackageInstaller::InstallPackage() {
  outcome_ = {};
  // A package with an entry we could not write is not the package whose
  // checksum passed: installing the rest would leave a broken suite.
  const int unpacked = Unpack(package_, settings_.packagePath, &entries_);
  // All of it is read: its file may go with the download folder now.
  package_ = {};
  if (!unpacked) {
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

  if (!StageNewUpdater()) {
    Refuse(unpackFolder_ + "update.exe");
    return 1;
  }

  processes_.RunShutdownSequence("");
  Log("杀死服务于进程完成");

  const HelperRun before = RunHelper("update_before.exe", "发现更新前文件");
  if (before == HelperRun::kRefused) {
    Refuse(unpackFolder_ + "update_before.exe");
    return 1;
  }
  if (before == HelperRun::kRan) host_.Wait(kInstallPauseMs);

  {
    // Tells the suite's other programs that files are being replaced.
    bool existed = false;
    auto installing = platform::NamedMutex::Create(settings_.installingMutexName, false, &existed);
    if (settings_.IsIncremental()) {
      const LanguagePack& texts = LanguagePack::Instance();
      host_.ShowStatus(texts.Get(Update1010) + texts.Formatted(Update1003));
      IncrementalUpdate copy(entries_, settings_.appFolder, settings_.progressWindow, settings_.versionCode,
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
  const PackageProgram program(entries_, "Setup.exe");
  if (program.refused()) {
    Log(kChangedPackageLine, program.path());
    outcome_.failedFile = program.path();
  }
  auto setup = program.Start(arguments, "", platform::ShowWindow::Hidden, &error);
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

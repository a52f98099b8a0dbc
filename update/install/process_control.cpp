/*
 * Ends the suite's programs before its files are replaced, going from requests to forced ends.
 * SuiteNamesOf copies the program and mutex names into SuiteNames. SuiteProcessControl keeps those
 * names with ShutdownTimings, and RunShutdownSequence runs its steps in a fixed order. First it
 * holds the close-feedback mutex, then it holds the update-close mutex while the suite's instance
 * mutex lasts, then it runs the device service with -u, and last it ends each listed program by
 * its whole path. Every step logs and goes on; none reports failure to its caller.
 */
#include "update/install/process_control.h"

#include <chrono>
#include <memory>
#include <thread>

#include "common/text/ascii.h"
#include "platform/named_mutex.h"
#include "update/base/update_log.h"
#include "update/profile/product_profile.h"

namespace update {
namespace {

void Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Keeps the trailing '/', so "/a/b/x.exe" gives "/a/b/". With no '/', npos + 1 wraps to 0, so this
// returns "" and FileNameOf returns the whole path.
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

void RunAsUser(const std::string& program, const std::string& arguments, std::uint32_t waitMs) {
  // Started directly, never through a shell; it inherits our user and rights.
  auto process = platform::StartProcess(program, arguments, FolderOf(program), platform::ShowWindow::Normal);
  if (process && waitMs != 0) process->Wait(waitMs);
}

bool RunAsUser(const PackageProgram& program, const std::string& arguments, std::uint32_t waitMs) {
  auto process = program.Start(arguments, FolderOf(program.path()), platform::ShowWindow::Normal);
  if (process && waitMs != 0) process->Wait(waitMs);
  return process != nullptr;
}

int IsProcessRunning(const std::string& fullPath) {
  const std::string wanted = str::AsciiLower(fullPath);
  for (const platform::ProcessEntry& entry : platform::ListProcessesOfThisMachine()) {
    if (!entry.exePath.empty() && str::AsciiLower(entry.exePath) == wanted) return 1;
  }
  return 0;
}

int KillProcessesMatching(const std::string& programPath, std::uint32_t afterKillMs) {
  Log("强制进程退出操作.......", programPath);
  const int self = platform::CurrentProcessId();
  for (const platform::ProcessEntry& entry : platform::ListProcessesOfThisMachine()) {
    if (entry.exePath.empty()) continue;  // cannot be opened
    const std::string imageName = FileNameOf(entry.exePath);
    // This test runs before the self check, so the running driver, installed as update.exe, logs
    // this line on every listing. So does any name that merely contains it, such as
    // liveupdate.exe.
    if (str::AsciiLower(imageName).find("update.exe") != std::string::npos) {
      Log("查找到需要kill    update.exe ,可能存在服务端版本错误。");
      continue;
    }
    if (entry.pid == self) continue;  // this program under another name
    // The very program meant, never one whose path merely contains it, and
    // never every program of its name: a user's program elsewhere stays.
    if (programPath.empty() || !str::EqualsIgnoreAsciiCase(entry.exePath, programPath)) continue;
    Log("发现进程：", entry.exePath + ", 尝试强制关闭!");
    if (!platform::TerminateProcessById(entry.pid, 0)) Log("终止进程异常！", entry.exePath);
    // The pause follows each match whether or not the end succeeded, so 3 matches cost 3 ×
    // afterKillMs.
    Sleep(afterKillMs);
  }
  return 1;
}

SuiteNames SuiteNamesOf(const Edition& edition, const std::string& feedbackExe,
                        const std::string& installFolder) {
  SuiteNames n;
  n.installFolder = installFolder;
  n.mainExe = edition.mainExe;
  n.bridgeExe = edition.bridgeExe;
  n.launcherExe = edition.launcherExe;
  n.deviceServiceExe = edition.deviceServiceExe;
  n.feedbackExe = feedbackExe;
  n.androidHelperExe = edition.androidHelperExe;
  n.deviceNoticeExe = edition.deviceNoticeExe;
  n.suiteInstanceMutex = edition.suiteInstanceMutex;
  n.updateCloseMutex = edition.updateCloseMutex;
  n.feedbackCloseMutex = edition.feedbackCloseMutexName;
  return n;
}

SuiteNames SuiteNamesOf(const ProductProfile& profile, const std::string& installFolder) {
  return SuiteNamesOf(*profile.edition, profile.feedbackExe, installFolder);
}

SuiteProcessControl::SuiteProcessControl(SuiteNames names, ShutdownTimings timings)
    : names_(std::move(names)), timings_(timings) {}

void SuiteProcessControl::SignalFeedbackClose() const {
  // An empty name makes an unnamed mutex, which nobody can see; it is still
  // "created" and held, as the suite's own tools expect the pause.
  std::unique_ptr<platform::NamedMutex> mutex;
  bool existed = false;
  bool created = names_.feedbackCloseMutex.empty();
  if (!created) {
    // The object is kept in `mutex` until this method returns, so the mutex exists through the
    // whole pause. The pause runs even when creation failed.
    mutex = platform::NamedMutex::Create(names_.feedbackCloseMutex, true, &existed);
    created = mutex != nullptr;
  }
  if (created) Log("创建反馈程序互斥量成功，等待程序关闭");
  Sleep(timings_.feedbackHoldMs);
}

int SuiteProcessControl::IsSuiteRunning() const {
  // An empty name counts as not running. Each 0 answer logs a line, including the first check in
  // CloseSuiteByMutex.
  if (!names_.suiteInstanceMutex.empty() && platform::NamedMutex::Exists(names_.suiteInstanceMutex)) return 1;
  Log("检测到主程序已没有在运行!");
  return 0;
}

void SuiteProcessControl::CloseSuiteByMutex() const {
  if (!IsSuiteRunning()) return;
  Log("创建关闭的内核对象");
  bool existed = false;
  auto mutex = platform::NamedMutex::Create(names_.updateCloseMutex, true, &existed);
  if (mutex) Log("创建的内核对象非空");
  Sleep(timings_.closeSettleMs);
  std::uint32_t waited = 0;
  // With the defaults this is a 1000 ms settle, then at most 30000 / 500 = 60 polls, about 31 s in
  // all. The --fast settings give 100 ms and at most 30 polls of 50 ms. The first check that finds
  // the instance mutex gone ends the wait.
  while (IsSuiteRunning() && waited < timings_.closeLimitMs) {
    Sleep(timings_.closePollMs);
    waited += timings_.closePollMs;
  }
}

void SuiteProcessControl::CloseDeviceService() const {
  const std::string fullPath = names_.installFolder + names_.deviceServiceExe;
  Log("强制发送退出指令! -u   ", names_.deviceServiceExe);
  // Waits without limit for this -u run to exit. A service still listed at its full path after
  // that is ended by force.
  RunAsUser(fullPath, "-u", kWaitForever);
  if (IsProcessRunning(fullPath)) {
    Log("没有正常退出, 将尝试强制退出.....", names_.deviceServiceExe);
    KillProcessesMatching(fullPath, timings_.afterKillMs);
  }
}

void SuiteProcessControl::KillSuitePrograms(const std::string& failedFile) const {
  // `dir` ends with '/'. For the failed file, "" fails the size test, dir + "Logs/update.txt"
  // fails the .exe test, and a path outside dir fails the prefix test. A path such as dir +
  // "DoRevide.exe" is ended first.
  const std::string& dir = names_.installFolder;
  // A program that held the file the copy could not replace goes first; the
  // copy only writes inside the install folder, so nothing else is ended.
  if (failedFile.size() > 1 && failedFile.find(".exe", 1) != std::string::npos &&
      str::StartsWithIgnoreAsciiCase(failedFile, dir))
    KillProcessesMatching(failedFile, timings_.afterKillMs);
  // Each name gets a fresh process listing, in this order. An empty name, as in an edition without
  // a bridge, leaves the bare folder path, which no program path equals.
  for (const std::string& name : {names_.mainExe, names_.bridgeExe, names_.launcherExe, names_.deviceServiceExe,
                                  names_.feedbackExe, names_.androidHelperExe, names_.deviceNoticeExe})
    KillProcessesMatching(dir + name, timings_.afterKillMs);
}

void SuiteProcessControl::RunShutdownSequence(const std::string& failedFile) const {
  // Requests come before kills, so the path kills at the end only meet programs that did not close
  // themselves.
  SignalFeedbackClose();
  CloseSuiteByMutex();
  CloseDeviceService();
  KillSuitePrograms(failedFile);
}

}  // namespace update

#include "update/install/incremental_update.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "common/text/ascii.h"
#include "platform/command_line.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/system_info.h"
#include "update/base/update_log.h"
#include "update/install/check_ahead.h"
#include "update/install/folder_guard.h"
#include "update/install/install_journal.h"
#include "update/install/install_recovery.h"
#include "update/install/version_record.h"

namespace update {
namespace {

constexpr int kCopyRetries = 10;
constexpr const char* kSpecialFiles[] = {"update_before.exe", "update_after.exe", "update.exe"};
// Beside each target: the backup folder's name makes it this run's own.
constexpr char kTemporarySuffix[] = ".new";
// A backup copy an earlier version of the updater wrote beside the backup folder.
constexpr char kOldStagingSuffix[] = ".partial";

void Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

}  // namespace

IncrementalUpdate::IncrementalUpdate(const PackageEntries& package, std::string installFolder,
                                     platform::WindowHandle window, std::string versionCode,
                                     const SuiteProcessControl& processes, CopyTimings timings)
    : package_(package),
      source_(package.folder()),
      install_(std::move(installFolder)),
      window_(window),
      version_(std::move(versionCode)),
      processes_(processes),
      timings_(timings) {
  UseBackupFolder(NewBackupFolderName());
}

void IncrementalUpdate::UseBackupFolder(const std::string& name) {
  backupName_ = name;
  backupFolder_ = install_ + name + "/";
  madeBackupFolder_.clear();
  temporaryName_ = name + kTemporarySuffix;
}

bool IncrementalUpdate::FromPackage(const std::string& folder) const {
  return !source_.empty() && folder.compare(0, source_.size(), source_) == 0;
}

bool IncrementalUpdate::IsSpecialAtTop(const std::string& folder, const std::string& name) const {
  if (folder != source_) return false;
  const std::string lower = str::AsciiLower(name);
  for (const char* special : kSpecialFiles)
    if (lower == special) return true;
  return false;
}

int IncrementalUpdate::CountFiles(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(folder, &entries);
  int count = 0;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.isFolder) {
      count += CountFiles(folder + entry.name + "/");
    } else if (IsSpecialAtTop(folder, entry.name)) {
      Log("跳过特殊文件: ", str::AsciiLower(entry.name));
    } else if (!FromPackage(folder) || package_.Lists(folder + entry.name)) {
      ++count;
    }
  }
  return count;
}

// The backup of a file always holds the suite's original: one that an earlier
// try made is kept, and a new one appears whole or not at all. Since targets
// are replaced by a rename, never written, a second name of the original is a
// whole backup at once; only where the file system has no links are its
// bytes copied, and those are on the disk before the original is replaced.
bool IncrementalUpdate::BackUp(const std::string& targetPath, bool* madeNow) {
  *madeNow = false;
  const std::string backupPath = backupFolder_ + targetPath.substr(install_.size());
  if (platform::FileExists(backupPath) || !platform::FileExists(targetPath)) return true;
  // Files of one folder come one after another: its backup folder is made once.
  const std::string backupFolder = FolderOf(backupPath);
  if (backupFolder != madeBackupFolder_) {
    if (!platform::CreateFolders(backupFolder)) return false;
    madeBackupFolder_ = backupFolder;
  }
  if (!platform::LinkFile(targetPath, backupPath) &&
      !(platform::ReplaceFileWithCopy(targetPath, backupPath, temporaryName_) && platform::FlushFiles({backupPath})))
    return false;
  *madeNow = true;
  return true;
}

int IncrementalUpdate::CopyTree(const std::string& source, const std::string& target, bool makeBackup) {
  platform::CreateFolders(target);
  std::vector<platform::FolderEntry> entries;
  // Nothing was backed up when the copy failed on its first file: nothing to walk.
  if (!platform::ListFolder(source, &entries)) return platform::DirectoryExists(source) ? 0 : 1;
  // A file of the package is copied only as the archive listed it; checked
  // ahead on another thread and held open through its copy, so the checked
  // bytes cannot change meanwhile.
  const bool fromPackage = FromPackage(source);
  std::vector<std::string> toCheck;
  if (fromPackage) {
    for (const platform::FolderEntry& entry : entries)
      if (!entry.isFolder && !IsSpecialAtTop(source, entry.name)) toCheck.push_back(source + entry.name);
  }
  CheckAhead checks(package_, std::move(toCheck));
  for (const platform::FolderEntry& entry : entries) {
    if (entry.isFolder) {
      // A folder of the unpack folder that holds nothing of the package is not made in the suite.
      if (fromPackage && !package_.ListsFolder(source + entry.name + "/")) continue;
      if (!CopyTree(source + entry.name + "/", target + entry.name + "/", makeBackup)) return 0;
      continue;
    }
    if (IsSpecialAtTop(source, entry.name)) {
      Log("跳过特殊文件: ", entry.name);
      continue;
    }
    const std::string sourcePath = source + entry.name;
    const std::string targetPath = target + entry.name;
    CheckedFile checked;
    if (fromPackage && !(checked = checks.Next()).good()) {
      if (checked.verdict == CheckedFile::Verdict::kUnlisted) continue;
      failedFile_ = targetPath;
      Log("更新文件失败 ", targetPath);
      return 0;
    }
    // Read through the checked handle: the name may lead elsewhere by now.
    const std::string readPath = checked.good() ? checked.ReadPath() : sourcePath;
    if (!CopyOneFile(sourcePath, readPath.empty() ? sourcePath : readPath, targetPath, makeBackup)) return 0;
  }
  return 1;
}

bool IncrementalUpdate::CopyOneFile(const std::string& sourcePath, const std::string& readPath,
                                    const std::string& targetPath, bool makeBackup) {
  bool backedUpNow = false;
  if (makeBackup && !BackUp(targetPath, &backedUpNow)) {
    // Replacing a file whose original could not be kept would lose it.
    failedFile_ = targetPath;
    Log("更新文件失败 ", targetPath);
    return false;
  }
  Log("拷贝文件 ", sourcePath + " - " + targetPath);
  auto replace = [&] { return platform::ReplaceFileWithCopy(readPath, targetPath, temporaryName_); };
  bool copied = replace();
  for (int retry = 0; !copied && retry < kCopyRetries; ++retry) {
    failedFile_ = targetPath;
    Log("拷贝文件失败,自动重试10次");
    Sleep(timings_.retryMs);
    copied = replace();
  }
  if (!copied) {
    // The target is unchanged; a backup an earlier try made stays, since
    // that try may have replaced the file.
    if (backedUpNow) platform::DeleteFile(backupFolder_ + targetPath.substr(install_.size()));
    Log("更新文件失败 ", targetPath);
    return false;
  }
  written_.push_back(targetPath);
  ++copied_;
  if (total_ > 0) {
    platform::PostMessage(window_, UM_SIMPLE_PROGRESS, static_cast<std::uintptr_t>(total_), copied_);
    char line[64];
    std::snprintf(line, sizeof line, "拷贝进度 %d - %d", total_, copied_);
    Log(line);
  }
  return true;
}

bool IncrementalUpdate::FlushWritten(std::string* failed) {
  const bool flushed = platform::FlushFiles(written_, failed);
  written_.clear();
  if (!flushed) Log("无法将文件写入磁盘：", *failed);
  return flushed;
}

bool IncrementalUpdate::RecordState(JournalState state) {
  if (WriteJournal(install_, {backupName_, state, version_})) return true;
  Log("无法写入安装记录：", JournalPath(install_));
  return false;
}

int IncrementalUpdate::RollBack() {
  written_.clear();
  std::string unflushed;
  return CopyTree(backupFolder_, install_, false) && FlushWritten(&unflushed);
}

bool IncrementalUpdate::RunHelper(const PackageProgram& helper, const char* foundLine) {
  if (!helper.listed()) return true;
  if (helper.refused()) return false;
  Log(foundLine, helper.path());
  RunAsUser(helper, platform::JoinCommandLine({install_}), kWaitForever);
  return true;
}

void IncrementalUpdate::DiscardBackup() {
  DeleteFolderInside(backupFolder_, {install_});
  madeBackupFolder_.clear();
  platform::DeleteFile(install_ + backupName_ + kOldStagingSuffix);
}

void IncrementalUpdate::DeleteUnfinishedCopiesIn(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(folder, &entries);
  for (const platform::FolderEntry& entry : entries) {
    if (entry.isFolder) {
      if (folder + entry.name + "/" != backupFolder_) DeleteUnfinishedCopiesIn(folder + entry.name + "/");
    } else if (entry.name == temporaryName_ && platform::DeleteFile(folder + entry.name)) {
      Log("删除未完成的文件：", folder + entry.name);
    }
  }
}

int IncrementalUpdate::RunIncrementalUpdate() {
  result_ = -1;
  Log(" ");
  Log("********** 增量更新开始 **********");
  // A run killed earlier left its originals to be put back first.
  RecoverInterruptedInstall(install_);
  total_ = CountFiles(source_);
  processes_.RunShutdownSequence(failedFile_);
  const PackageProgram before(package_, "update_before.exe");
  if (!RunHelper(before, "发现更新前文件")) {
    // Not the package's program: nothing is copied.
    failedFile_ = before.path();
    result_ = 1;
    Log(kChangedPackageLine, failedFile_);
    Log("********** 增量更新完成 **********");
    return 0;
  }

  // Without the journal on the disk a crash half way would leave a half-new
  // suite that no later start could put back: nothing is copied then.
  if (!RecordState(JournalState::Copying)) {
    failedFile_ = JournalPath(install_);
    Log("没有安装记录，不开始拷贝，更新失败");
    Log("反馈失败结果，覆盖失败的文件为", failedFile_);
    Log("文件拷贝错误，发送反馈");
    result_ = 1;
    Log("********** 增量更新完成 **********");
    return 0;
  }
  written_.clear();
  bool copied = CopyTree(source_, install_, true);
  if (!copied) {
    copied_ = 0;
    Log("更新失败, 等待5秒后重试!");
    processes_.RunShutdownSequence(failedFile_);
    Sleep(timings_.secondTryPauseMs);
    copied = CopyTree(source_, install_, true);
  }
  // The new files are on the disk before the journal says so, and that before
  // the backup goes: a power cut never leaves torn files without their originals.
  if (copied && !FlushWritten(&failedFile_)) copied = false;
  // Checked before the copy counts as complete, so a changed one still rolls it back.
  std::optional<PackageProgram> after;
  if (copied) after.emplace(package_, "update_after.exe");
  if (after && after->refused()) {
    copied = false;
    failedFile_ = after->path();
    Log(kChangedPackageLine, failedFile_);
  }
  if (copied && !RecordState(JournalState::Copied)) {
    failedFile_ = JournalPath(install_);
    copied = false;
  }
  result_ = 0;

  bool consistent = copied;
  if (copied) {
    RunHelper(*after, "发现更新后程序");
  } else {
    Log("更新失败，开始回滚");
    consistent = RollBack();
    Log(consistent ? "回滚成功" : "回滚失败");
    Log("反馈失败结果，覆盖失败的文件为", failedFile_);
    Log("文件拷贝错误，发送反馈");
    result_ = 1;
    // Should this record fail, the journal still says Copying, and putting
    // back originals that are back already changes nothing.
    if (consistent) RecordState(JournalState::RolledBack);
  }

  if (consistent) {
    DiscardBackup();
    // The suite is the new version only when every file was copied.
    if (copied) WriteDisplayVersion(version_);
    RemoveJournal(install_);
  } else {
    // The backup holds originals that are not back yet: keep it for the next start.
    Log("回滚失败，保留备份文件夹：", backupFolder_);
  }
  Log("********** 增量更新完成 **********");
  return copied ? 1 : 0;
}

}  // namespace update

#pragma once
// An incremental package: the unpacked files are copied over the suite's
// install folder, each replaced file first backed up into a time-stamped
// folder inside it, and put back from there when the copy fails twice. A
// file is written beside its target and renamed over it, never rewritten in
// place, so the backup may be a second name (a link) of the original.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "update/install/install_journal.h"
#include "update/install/package_entries.h"
#include "update/install/process_control.h"

namespace update {

// wParam: total file count, lParam: copied file count; posted after every file.
inline constexpr std::uint32_t UM_SIMPLE_PROGRESS = platform::WM_USER + 301;

struct CopyTimings {
  std::uint32_t retryMs = 1000;          // between the tries of one file
  std::uint32_t secondTryPauseMs = 5000;  // before the second copy of the tree
};

class IncrementalUpdate {
 public:
  // `package` is what the package's archive put into the unpack folder, the
  // copy's source: only its files are copied or run, each checked right
  // before. Folders end with '/'. The backup folder is named from the local
  // time now. `package` must outlive the update.
  IncrementalUpdate(const PackageEntries& package, std::string installFolder, platform::WindowHandle window,
                    std::string versionCode, const SuiteProcessControl& processes, CopyTimings timings = {});

  // 1 when the files were copied, 0 when the update failed (after rollback).
  int RunIncrementalUpdate();

  // Files below `folder` that the copy will consider.
  int CountFiles(const std::string& folder);

  // Copies the tree of `source` over `target`; 1/0.
  int CopyTree(const std::string& source, const std::string& target, bool makeBackup);

  // Puts back every backed-up file, on the disk when it answers 1; 1/0.
  int RollBack();

  int result() const { return result_; }  // -1 before the run, 0 success, 1 failure
  const std::string& failedFile() const { return failedFile_; }
  const std::string& backupFolder() const { return backupFolder_; }
  int totalCount() const { return total_; }
  int copiedCount() const { return copied_; }

  // Deletes the backup folder (and a backup copy an interrupted run left
  // half written).
  void DiscardBackup();

  // For the recovery of an interrupted run: the backup folder it left.
  void UseBackupFolder(const std::string& name);

  // For the recovery: deletes the file an interrupted run was writing beside
  // its target, wherever below the install folder it is.
  void DeleteUnfinishedCopies() { DeleteUnfinishedCopiesIn(install_); }

 private:
  bool IsSpecialAtTop(const std::string& folder, const std::string& name) const;
  // One file: its backup, the copy with its retries, the progress. False
  // when the file could not be replaced (or not backed up first). The bytes
  // come from `readPath`, which leads to the same file as `sourcePath`.
  bool CopyOneFile(const std::string& sourcePath, const std::string& readPath, const std::string& targetPath,
                   bool makeBackup);
  bool BackUp(const std::string& targetPath, bool* madeNow);
  // Puts every file written since the last call on the disk; logs a failure
  // and names the file in *failed.
  bool FlushWritten(std::string* failed);
  bool RecordState(JournalState state);  // the journal, on the disk
  void DeleteUnfinishedCopiesIn(const std::string& folder);
  bool FromPackage(const std::string& folder) const;
  // Runs a helper program of the package; false when it was refused.
  bool RunHelper(const PackageProgram& helper, const char* foundLine);

  const PackageEntries& package_;
  std::string source_, install_, backupName_, backupFolder_;
  std::string temporaryName_;        // of a file being written beside its target
  std::string madeBackupFolder_;     // the backup folder made last, there since
  std::vector<std::string> written_;  // files replaced and not yet flushed
  platform::WindowHandle window_;
  std::string version_;
  const SuiteProcessControl& processes_;
  CopyTimings timings_;
  std::int32_t total_ = 0;
  std::int32_t copied_ = 0;
  std::int32_t result_ = -1;
  std::string failedFile_;
};

}  // namespace update

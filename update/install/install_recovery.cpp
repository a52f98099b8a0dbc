/*
 * Brings an install folder back to one version after a killed incremental copy. It reads the
 * journal, then, by the recorded state, either puts originals back from the backup folder, records
 * the finished copy's version, or only cleans up. The backup folder and the journal are removed
 * last. The profile overload recovers only when no other process already had the installing mutex.
 */
#include "update/install/install_recovery.h"

#include "platform/named_mutex.h"
#include "update/base/update_log.h"
#include "update/install/incremental_update.h"
#include "update/install/install_journal.h"
#include "update/install/version_record.h"
#include "update/profile/product_profile.h"

namespace update {

int RecoverInterruptedInstall(const std::string& installFolder) {
  std::optional<InstallJournal> journal = ReadJournal(installFolder);
  // No journal, or one ReadJournal refused, leaves nothing to put right, which counts as
  // consistent.
  if (!journal) return 1;
  Log("发现未完成的增量更新，备份文件夹：", installFolder + journal->backupFolderName);

  // Only the backup is walked: no package, no processes.
  static const SuiteProcessControl kNoProcesses{SuiteNames{}};
  static const PackageEntries kNoPackage;
  // An empty package, progress window 0 and no processes: only the backup-folder operations of
  // IncrementalUpdate are used.
  IncrementalUpdate restore(kNoPackage, installFolder, 0, journal->version, kNoProcesses);
  restore.UseBackupFolder(journal->backupFolderName);
  switch (journal->state) {
    case JournalState::Copying:
      // Half-written files beside targets go first, then every original is restored.
      restore.DeleteUnfinishedCopies();
      Log("开始恢复原文件");
      if (!restore.RollBack()) {
        Log("恢复原文件失败，保留备份文件夹：", restore.backupFolder());
        // Backup and journal stay, so the next start tries again.
        return 0;
      }
      Log("恢复原文件完成");
      break;
    case JournalState::Copied:
      Log("上次更新的文件已全部拷贝");
      WriteDisplayVersion(journal->version);
      break;
    case JournalState::RolledBack:
      break;
  }
  // The journal goes after the backup, so a run killed before this point still finds it.
  restore.DiscardBackup();
  RemoveJournal(installFolder);
  Log("恢复完成，已删除备份文件夹");
  return 1;
}

int RecoverInterruptedInstall(const ProductProfile& profile) {
  bool existed = false;
  auto installing = platform::NamedMutex::Create(profile.edition->installingMutexName, false, &existed);
  // An existing mutex means a run is installing now; a failed create also skips recovery.
  if (!installing || existed) return 1;
  return RecoverInterruptedInstall(GetAppDir());
}

}  // namespace update

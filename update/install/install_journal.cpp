/*
 * Keeps the install journal: update_journal.ini in the install folder holds the backup folder's
 * name, the run's state and the version, so an interrupted copy can be recovered.
 * NewBackupFolderName makes names from the local time. IsBackupFolderName accepts only names of
 * that exact form, and ReadJournal requires one before it returns a journal. States are stored by
 * name through kStateNames, looked up in both directions.
 */
#include "update/install/install_journal.h"

#include <array>
#include <cstdio>
#include <utility>

#include "base/ini.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/system_info.h"
#include "update/base/update_log.h"

namespace update {
namespace {

constexpr char kFileName[] = "update_journal.ini";
constexpr char kSection[] = "Install";
constexpr size_t kValueBuffer = 1024;
// "Backup_%04d%02d%02d_%02d%02d%02d": the prefix, then digits and one '_' at these places.
constexpr char kBackupPrefix[] = "Backup_";
constexpr char kBackupStampForm[] = "00000000_000000";

constexpr std::array<std::pair<JournalState, const char*>, 3> kStateNames = {{
    {JournalState::Copying, "Copying"},
    {JournalState::Copied, "Copied"},
    {JournalState::RolledBack, "RolledBack"},
}};

}  // namespace

std::string NewBackupFolderName() {
  platform::LocalTime t = platform::LocalTimeNow();
  char name[64];
  // With %04d and %02d a wider value widens its field; such a name then fails IsBackupFolderName.
  std::snprintf(name, sizeof name, "%s%04d%02d%02d_%02d%02d%02d", kBackupPrefix, t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return name;
}

// Nothing else: a journal is a file anyone may have written, and its name is
// joined to the install folder to restore from and delete.
bool IsBackupFolderName(const std::string& name) {
  const std::string prefix = kBackupPrefix, form = kBackupStampForm;
  // The length must be 22, e.g. "Backup_12345678_123456".
  if (name.size() != prefix.size() + form.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    const char c = name[prefix.size() + i];
    // Each '0' of the form needs a digit and every other place must match exactly. The '_' at
    // stamp index 8 is therefore the only non-digit, so no separator or ".." can reach the path
    // join.
    if (form[i] == '0' ? (c < '0' || c > '9') : c != form[i]) return false;
  }
  return true;
}

std::string JournalPath(const std::string& installFolder) { return installFolder + kFileName; }

bool WriteJournal(const std::string& installFolder, const InstallJournal& journal) {
  // A state missing from the table is written as an empty "State=", which ReadJournal then rejects
  // as unrecognised.
  const char* state = "";
  for (const auto& [value, name] : kStateNames)
    if (value == journal.state) state = name;
  const std::string path = JournalPath(installFolder);
  // && short-circuits: the flush is tried only after a successful write, and either failure
  // returns false.
  return ini::WriteSection(path, kSection,
                           {std::string("BackupFolder=") + journal.backupFolderName,
                            std::string("State=") + state, "Version=" + journal.version}) &&
         platform::FlushFiles({path});
}

std::optional<InstallJournal> ReadJournal(const std::string& installFolder) {
  const std::string path = JournalPath(installFolder);
  // A missing journal yields nullopt without a log line; an unreadable one is logged below.
  if (!platform::FileExists(path)) return std::nullopt;
  InstallJournal journal;
  journal.backupFolderName = ini::GetString(path, kSection, "BackupFolder", "", kValueBuffer);
  journal.version = ini::GetString(path, kSection, "Version", "", kValueBuffer);
  const std::string state = ini::GetString(path, kSection, "State", "", kValueBuffer);
  bool known = false;
  for (const auto& [value, name] : kStateNames)
    if (state == name) journal.state = value, known = true;
  if (!known) {
    Log("安装记录无法识别：", path);
    return std::nullopt;
  }
  if (!IsBackupFolderName(journal.backupFolderName)) {
    Log("安装记录中的备份文件夹不是更新程序所建，拒绝使用：", journal.backupFolderName);
    return std::nullopt;
  }
  return journal;
}

void RemoveJournal(const std::string& installFolder) { platform::DeleteFile(JournalPath(installFolder)); }

}  // namespace update

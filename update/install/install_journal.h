#pragma once
// A small record beside the suite's files that says how far an incremental
// copy got, so a run that was killed in the middle can be put right by the
// next one. It is replaced atomically at each change of state, and is on the
// disk before the step it allows begins.
#include <optional>
#include <string>

namespace update {

enum class JournalState {
  Copying,     // files may be half replaced: the backup folder holds the originals
  Copied,      // every file is new: only the version record and the clean-up remain
  RolledBack,  // the originals are back: only the clean-up remains
};

struct InstallJournal {
  std::string backupFolderName;  // below the install folder: "Backup_YYYYMMDD_hhmmss"
  JournalState state = JournalState::Copying;
  std::string version;           // the version the copy installs
};

// The backup folder's name for a copy starting now, the one form the journal accepts.
std::string NewBackupFolderName();
bool IsBackupFolderName(const std::string& name);

std::string JournalPath(const std::string& installFolder);

// True once the journal is on the disk, its folder entry too.
bool WriteJournal(const std::string& installFolder, const InstallJournal& journal);

// nullopt when there is none, or it cannot be understood or names another
// backup folder than one the updater makes (logged).
std::optional<InstallJournal> ReadJournal(const std::string& installFolder);

void RemoveJournal(const std::string& installFolder);

}  // namespace update

#pragma once
// A small record beside the suite's files that says how far an incremental
// copy got, so a run that was killed in the middle can be put right by the
// next one. It is replaced atomically at each change of state.
#include <optional>
#include <string>

namespace update {

enum class JournalState {
  Copying,     // files may be half replaced: the backup folder holds the originals
  Copied,      // every file is new: only the version record and the clean-up remain
  RolledBack,  // the originals are back: only the clean-up remains
};

struct InstallJournal {
  std::string backupFolderName;  // below the install folder, no '/'
  JournalState state = JournalState::Copying;
  std::string version;           // the version the copy installs
};

std::string JournalPath(const std::string& installFolder);

bool WriteJournal(const std::string& installFolder, const InstallJournal& journal);

// nullopt when there is none, or it cannot be understood (logged).
std::optional<InstallJournal> ReadJournal(const std::string& installFolder);

void RemoveJournal(const std::string& installFolder);

}  // namespace update

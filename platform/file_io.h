#pragma once
// Whole-file reads and crash-safe replacement, shared by the INI engine and
// the registry store.
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// False, with the system's error number in *error when asked, when the file
// cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* out, int* error = nullptr);

// Writes to a temporary file in the same folder, then renames it over `path`:
// readers see the old or the new content, never a torn one.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// Adds bytes at the end of the file, which is made when missing (its folder
// is not). Each call lands whole at the end, also between processes that
// append to one log.
bool AppendToFile(const std::string& path, std::string_view bytes);

// Makes a new file at `path` holding `bytes`, readable and writable by its
// owner only from the moment it exists (mode 0600; on Windows the folder's
// inherited rights). Fails when anything is at `path` already, a link
// included, which is never followed; *existed then tells so. A file that
// could not be written whole is removed.
bool CreateNewPrivateFile(const std::string& path, std::string_view bytes, bool* existed = nullptr);

// Serialises read-modify-write cycles of cooperating processes on files of one
// folder (an advisory lock on the folder itself, so no lock file is left behind).
class FolderLock {
 public:
  explicit FolderLock(const std::string& fileInFolder);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool locked() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

}  // namespace platform

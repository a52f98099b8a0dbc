#pragma once
// Folders and whole files, as the updater's installation walks and replaces
// them: list a folder, create every level of one, copy a file over another or
// replace it by a copy, link, flush, rename, delete a file or a whole tree.
#include <string>
#include <vector>

namespace platform {

struct FolderEntry {
  std::string name;  // bytes as the file system holds them
  bool isFolder;
};

// The entries of a folder without "." and "..", in byte order of their names
// (a fixed order, so a walk repeats itself). False when it cannot be read.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries);

// Creates the folder with every missing level; true when it exists afterwards.
bool CreateFolders(const std::string& folder);

// Copies `from` over `to` in place, like CopyFile without "fail if exists":
// the target is truncated and rewritten, keeps its identity, and takes the
// source's permission bits and modification time. A program that is running
// from `to` cannot be rewritten here, as on Windows, and the copy fails.
bool CopyFileOver(const std::string& from, const std::string& to);

// Copies `from` into a new file named `temporaryName` beside `to` (made only
// where nothing has that name), then renames it over `to`: `to` is replaced
// whole or not at all, and the file that was there is never written, so a
// reader that holds it open and its other names (links) keep its bytes. The
// copy takes the source's permission bits and modification time. A program
// running from `to` cannot be replaced, as on Windows, and the call fails.
// The temporary file is gone afterwards, unless the process dies in between.
bool ReplaceFileWithCopy(const std::string& from, const std::string& to, const std::string& temporaryName);

// Gives the file `existing` the further name `link` (a hard link: one file,
// no bytes copied). False where the file system has no such links, the two
// are on different volumes, anything is at `link`, or `existing` is in use
// as ReplaceFileWithCopy tells it (a running program's file): on Windows a
// link to it could not be removed while the program runs.
bool LinkFile(const std::string& existing, const std::string& link);

// Puts the bytes of these files and their names (their folders' entries) on
// the disk before it answers, so a power cut afterwards loses none of them.
// False, with the first path that failed in *failed, when any cannot be.
bool FlushFiles(const std::vector<std::string>& paths, std::string* failed = nullptr);

// Renames `from` to `to`, replacing `to` at once (a reader sees the old or
// the new file, never a mix).
bool RenameFile(const std::string& from, const std::string& to);

// Deletes one file (not a folder). False when it is missing or stays.
bool DeleteFile(const std::string& path);

// Deletes a folder with everything below it; symbolic links are removed, never
// followed. Refuses a relative path (it would depend on the working folder).
// False when it is missing, refused, or any part of it stays.
bool DeleteFolderTree(const std::string& folder);

}  // namespace platform

/*
 * Creates folders level by level and removes whatever sits at a path on Windows. UTF-8 paths
 * become wide paths through WidePath, and system error codes become text through ErrorText.
 * MakeFolderLevel makes one level and reports whether an existing entry is a real folder rather
 * than a link or junction. MakeAllFolderLevels hands the path to MakeLevels, which recurses upward
 * only as far as the first parent that exists. RemoveWhateverIsAt chooses how to remove an entry
 * from its attributes and passes real folders to DeleteFolderTree. Every failing path fills
 * *error.
 */
#include <windows.h>
// The system's macro would rename the layer's function.
#undef DeleteFile

#include "platform/file_tree.h"
#include "platform/folder_levels_system.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

using windows::ErrorText;
using windows::WidePath;

constexpr char kNotAFolder[] = "exists and is not a folder";

// Both separators are checked because Windows accepts either in a path.
bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Makes the parents first only when the system says one is missing, so a
// drive root or a share's name is never itself created.
bool MakeLevels(std::wstring path, std::string* error) {
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  // The trailing separators have already been trimmed, so "C:\a\" is looked up as "C:\a". An
  // existing folder succeeds at once, and an existing non-folder fails without any attempt to
  // create it.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    *error = kNotAFolder;
    return false;
  }
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  DWORD code = GetLastError();
  // ERROR_PATH_NOT_FOUND means a parent is missing. For "C:\a\b" (size 6), cut stops at 5, just
  // after the last separator, so the parent made first is "C:\a".
  if (code == ERROR_PATH_NOT_FOUND) {
    size_t cut = path.size();
    while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
    // When cut is 1 the only separator is the first character, and when cut is 0 there is none. In
    // both cases there is no parent to make, and the original error is reported.
    if (cut > 1) {
      if (!MakeLevels(path.substr(0, cut - 1), error)) return false;
      // Creation is retried once after the parents exist, and code then holds this attempt's error
      // instead of the first one.
      if (CreateDirectoryW(path.c_str(), nullptr)) return true;
      code = GetLastError();
    }
  }
  // Another process may have made it in between.
  if (code == ERROR_ALREADY_EXISTS && IsFolder(path)) return true;
  *error = ErrorText(code);
  return false;
}

}  // namespace

// Reports kMade only when this call created the folder. An existing entry counts only for
// ERROR_ALREADY_EXISTS with readable attributes, and it is then classed as a real folder or not.
// Any other failure gives kFailed with the system's text.
LevelMade MakeFolderLevel(const std::string& path, std::string* error) {
  const std::wstring wide = WidePath(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) return LevelMade::kMade;
  const DWORD code = GetLastError();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (code != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES) {
    *error = ErrorText(code);
    return LevelMade::kFailed;
  }
  // A link or junction to a folder is no real folder: it could lead outside.
  const bool realFolder =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  return realFolder ? LevelMade::kRealFolder : LevelMade::kNotAFolder;
}

bool MakeAllFolderLevels(const std::string& folder, std::string* error) {
  const std::wstring wide = WidePath(folder);
  // An empty wide path is rejected before MakeLevels, which would otherwise try to create an empty
  // name.
  if (wide.empty()) {
    *error = ErrorText(ERROR_INVALID_NAME);
    return false;
  }
  return MakeLevels(wide, error);
}

// A missing entry or a missing parent counts as already removed, so a repeated call succeeds.
bool RemoveWhateverIsAt(const std::string& path, std::string* error) {
  const std::wstring wide = WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    *error = ErrorText(code);
    return false;
  }
  bool removed;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // DeleteFileW refuses read-only files, so the flag is cleared first.
    if (attributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    removed = ::DeleteFileW(wide.c_str()) != 0;
  } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    removed = ::RemoveDirectoryW(wide.c_str()) != 0;  // the link goes, its target stays
  } else {
    // DeleteFolderTree receives the original UTF-8 path, not the wide one.
    removed = DeleteFolderTree(path);
  }
  // Success also covers a call that reported failure while the entry is nevertheless gone
  // afterwards.
  if (removed || GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  *error = ErrorText(GetLastError());
  return false;
}

}  // namespace platform

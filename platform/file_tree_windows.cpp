#include "platform/file_tree.h"

#include <windows.h>
// The system's macro would rename our function.
#undef DeleteFile

#include <algorithm>
#include <set>

#include "platform/file_io.h"
#include "platform/path_rules.h"
#include "platform/unique_fd.h"
#include "platform/windows_files.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

using windows::FromHandle;
using windows::ToHandle;
using windows::WidePath;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folder of `path` with its closing separator.
std::wstring FolderOf(const std::wstring& path) {
  const size_t last = path.find_last_of(L"\\/");
  return last == std::wstring::npos ? std::wstring(L".\\") : path.substr(0, last + 1);
}

UniqueFd OpenForWriting(const std::wstring& path, DWORD flags) {
  return UniqueFd(
      FromHandle(CreateFileW(path.c_str(), GENERIC_WRITE, windows::kShareAll, nullptr, OPEN_EXISTING, flags, nullptr)));
}

// A running program's file, or one opened without letting others write,
// refuses writers: it is in use and must not be replaced.
bool InUse(const std::wstring& path) {
  return !OpenForWriting(path, FILE_ATTRIBUTE_NORMAL) && GetLastError() == ERROR_SHARING_VIOLATION;
}

// Only a handle that may write can be flushed, which a read-only file
// refuses: its attribute is lifted for the moment.
bool FlushFile(const std::wstring& path) {
  UniqueFd file = OpenForWriting(path, FILE_ATTRIBUTE_NORMAL);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const bool readOnly = !file && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  if (readOnly && SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    file = OpenForWriting(path, FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(path.c_str(), attributes);
  }
  return file && FlushFileBuffers(ToHandle(file.get()));
}

// Links (symbolic links, junctions) are entries of their own, never followed:
// a linked folder is not listed as a folder, so no walk descends into it.
bool IsRealFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// A read-only file cannot be deleted or replaced on Windows; on Linux the
// folder decides, so the flag is dropped first.
void ClearReadOnly(const std::wstring& path, DWORD attributes) {
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
}

bool DeleteOneFile(const std::wstring& path, DWORD attributes) {
  if (DeleteFileW(path.c_str())) return true;
  ClearReadOnly(path, attributes);
  return DeleteFileW(path.c_str()) != 0;
}

// Everything below `folder`, then the folder itself.
bool RemoveTree(const std::wstring& folder) {
  bool ok = true;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (IsRealFolder(found.dwFileAttributes)) {
        ok = RemoveTree(path) && ok;
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ok = RemoveDirectoryW(path.c_str()) && ok;  // a linked folder: the link goes, its target stays
      } else {
        ok = DeleteOneFile(path, found.dwFileAttributes) && ok;
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  ClearReadOnly(folder, GetFileAttributesW(folder.c_str()));
  return RemoveDirectoryW(folder.c_str()) && ok;
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::wstring pattern = WidePath(folder);
  if (pattern.empty()) return false;
  if (!IsSeparator(pattern.back())) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  // A drive's root has no "." entry, so an empty one matches nothing.
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND && DirectoryExists(folder);
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    entries->push_back({windows::WideToUtf8(name), IsRealFolder(found.dwFileAttributes)});
  } while (FindNextFileW(search, &found));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return complete;
}

bool CreateFolders(const std::string& folder) {
  const std::wstring path = WidePath(folder);
  if (path.empty()) return false;
  // Each level in turn; the ones that exist (the drive, a share) refuse quietly.
  for (size_t i = 1; i < path.size(); ++i) {
    if (IsSeparator(path[i]) && !IsSeparator(path[i - 1])) CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  }
  CreateDirectoryW(path.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CopyFileOver(const std::string& from, const std::string& to) {
  const std::wstring source = WidePath(from), target = WidePath(to);
  if (source.empty() || target.empty()) return false;
  // The system's copy rewrites an existing target in place and passes on the
  // source's attributes and times; a running program's file refuses it.
  return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

bool ReplaceFileWithCopy(const std::string& from, const std::string& to, const std::string& temporaryName) {
  const std::wstring source = WidePath(from), target = WidePath(to), name = WidePath(temporaryName);
  if (source.empty() || target.empty() || name.empty()) return false;
  const std::wstring temporary = FolderOf(target) + name;
  // Claimed first, so a file that already has the name is never overwritten.
  if (!UniqueFd(FromHandle(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr))))
    return false;
  // The system's copy passes on the source's attributes and times.
  if (CopyFileW(source.c_str(), temporary.c_str(), FALSE) && !InUse(target) &&
      windows::MoveOverFile(temporary, target))
    return true;
  const DWORD error = GetLastError();
  DeleteOneFile(temporary, GetFileAttributesW(temporary.c_str()));
  SetLastError(error);
  return false;
}

bool LinkFile(const std::string& existing, const std::string& link) {
  const std::wstring file = WidePath(existing), name = WidePath(link);
  if (file.empty() || name.empty()) return false;
  return !InUse(file) && CreateHardLinkW(name.c_str(), file.c_str(), nullptr) != 0;
}

bool FlushFiles(const std::vector<std::string>& paths, std::string* failed) {
  std::set<std::wstring> folders;
  for (const std::string& path : paths) {
    const std::wstring file = WidePath(path);
    if (file.empty() || !FlushFile(file)) {
      if (failed) *failed = path;
      return false;
    }
    folders.insert(FolderOf(file));
  }
  // The file system journals folder entries itself; a folder that cannot be
  // opened to flush them leaves them to it.
  for (const std::wstring& folder : folders) {
    UniqueFd handle = OpenForWriting(folder, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle) FlushFileBuffers(ToHandle(handle.get()));
  }
  return true;
}

bool RenameFile(const std::string& from, const std::string& to) {
  const std::wstring source = WidePath(from), target = WidePath(to);
  if (source.empty() || target.empty()) return false;
  return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool DeleteFile(const std::string& path) {
  const std::wstring file = WidePath(path);
  if (file.empty()) return false;
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  return DeleteOneFile(file, attributes);
}

bool DeleteFolderTree(const std::string& folder) {
  if (!IsAbsolutePath(folder)) return false;
  std::wstring path = WidePath(folder);
  // "dir\" would resolve a link named dir to its target.
  while (path.size() > 3 && IsSeparator(path.back())) path.pop_back();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !IsRealFolder(attributes)) return false;
  RemoveTree(path);
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace platform

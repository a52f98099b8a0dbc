#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/file_io.h"
#include "platform/windows_files.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

using windows::FromHandle;
using windows::ToHandle;
using windows::WidePath;

// Attributes a replaced file passes on to its new version.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// Another program (an indexer, a virus scanner) may hold the file for a moment.
constexpr int kReplaceAttempts = 20;
constexpr DWORD kReplaceRetryMs = 25;
constexpr DWORD kLockRetryMaxMs = 16;
// The byte appenders lock to take turns: 2^63 - 2, beyond any file's end.
constexpr DWORD kAppendTurnOffsetLow = 0xFFFFFFFE;
constexpr DWORD kAppendTurnOffsetHigh = 0x7FFFFFFF;

UniqueFd OpenForReading(const std::string& path) {
  return UniqueFd(FromHandle(CreateFileW(WidePath(path).c_str(), GENERIC_READ, windows::kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The folder that holds path: "." for a bare name, and a drive's root kept
// whole ("C:\x" is in "C:\", "C:x" in "C:").
std::string FolderOf(const std::string& path) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsSeparator(path[i])) last = i;
  }
  const bool drive = path.size() >= 2 && path[1] == ':';
  if (last == std::string::npos) return drive ? path.substr(0, 2) : ".";
  if (last == 0 || (drive && last == 2)) return path.substr(0, last + 1);
  return path.substr(0, last);
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min(bytes.size(), windows::kMaxCallBytes));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// A new, empty file beside path that no one else has opened.
UniqueFd CreateSibling(const std::string& path, std::string* name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%lx.%x.tmp", GetCurrentProcessId(), counter++);
    *name = path + suffix;
    UniqueFd file(FromHandle(CreateFileW(WidePath(*name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (file || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return UniqueFd();
}

bool IsTransientRefusal(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

// The lock's name: a hash of the folder's final path (links resolved, case
// folded), so every spelling of one folder gives the same lock.
bool LockNameOf(const std::string& folder, std::wstring* name) {
  UniqueFd handle(FromHandle(CreateFileW(WidePath(folder).c_str(), FILE_READ_ATTRIBUTES, windows::kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (!handle) return false;
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = GetFinalPathNameByHandleW(ToHandle(handle.get()), final.data(), static_cast<DWORD>(final.size()),
                                           FILE_NAME_NORMALIZED);
    if (size == 0) return false;
    if (size < final.size()) {
      final.resize(size);
      break;
    }
    final.resize(size);
  }
  CharUpperBuffW(final.data(), static_cast<DWORD>(final.size()));
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (wchar_t c : final) {
    hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ull;
  }
  wchar_t text[64];
  std::swprintf(text, 64, L"\\\\.\\pipe\\lumitrack-folder-lock-%016llx", static_cast<unsigned long long>(hash));
  *name = text;
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* out, int* error) {
  UniqueFd file = OpenForReading(path);
  if (!file) {
    if (error) *error = static_cast<int>(GetLastError());
    return false;
  }
  out->clear();
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(ToHandle(file.get()), buffer, sizeof buffer, &got, nullptr)) {
      if (error) *error = static_cast<int>(GetLastError());
      return false;
    }
    if (got == 0) return true;
    out->append(buffer, got);
  }
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  std::string temp;
  UniqueFd file = CreateSibling(path, &temp);
  if (!file) return false;
  bool ok = WriteAll(ToHandle(file.get()), bytes) && FlushFileBuffers(ToHandle(file.get()));
  ok = file.close() && ok;
  const std::wstring wideTemp = WidePath(temp), widePath = WidePath(path);
  if (ok) {
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKeptAttributes) != 0)
      SetFileAttributesW(wideTemp.c_str(), attributes & kKeptAttributes);
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
      if (MoveFileExW(wideTemp.c_str(), widePath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
      if (!IsTransientRefusal(GetLastError())) break;
      Sleep(kReplaceRetryMs);
    }
  }
  DeleteFileW(wideTemp.c_str());
  return false;
}

bool AppendToFile(const std::string& path, std::string_view bytes) {
  UniqueFd file(FromHandle(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, windows::kShareAll, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file) return false;
  const HANDLE handle = ToHandle(file.get());
  // Appenders take turns on a byte far past any real end, so a record is
  // never split or overwritten (append-only access alone is not atomic
  // everywhere, Wine's is not) and readers are never locked out of the data.
  OVERLAPPED turn{};
  turn.Offset = kAppendTurnOffsetLow;
  turn.OffsetHigh = kAppendTurnOffsetHigh;
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn)) return false;
  LARGE_INTEGER end{};
  bool ok = SetFilePointerEx(handle, LARGE_INTEGER{}, &end, FILE_END) && WriteAll(handle, bytes);
  UnlockFileEx(handle, 0, 1, 0, &turn);
  return file.close() && ok;
}

bool CreateNewPrivateFile(const std::string& path, std::string_view bytes, bool* existed) {
  if (existed) *existed = false;
  // CREATE_NEW fails on any existing name, a link's too; with the reparse
  // flag a link is opened as itself, never followed.
  const std::wstring wide = WidePath(path);
  UniqueFd file(FromHandle(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  if (!file) {
    const DWORD error = GetLastError();
    if (existed) *existed = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return false;
  }
  bool ok = WriteAll(ToHandle(file.get()), bytes) && FlushFileBuffers(ToHandle(file.get()));
  ok = file.close() && ok;
  if (!ok) DeleteFileW(wide.c_str());
  return ok;
}

// The lock is the first (and only) instance of a named pipe: creating it
// fails while another process holds it, and the system frees the name when
// the handle closes, even when its process dies. Waiters retry.
FolderLock::FolderLock(const std::string& fileInFolder) {
  std::wstring name;
  if (!LockNameOf(FolderOf(fileInFolder), &name)) return;
  DWORD pauseMs = 1;
  for (;;) {
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      fd_.reset(FromHandle(pipe));
      return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_PIPE_BUSY) return;
    Sleep(pauseMs);
    if (pauseMs < kLockRetryMaxMs) pauseMs *= 2;
  }
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace platform

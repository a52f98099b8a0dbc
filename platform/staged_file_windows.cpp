/*
 * Stages a file on Windows. Create builds a temporary name beside the target from the process id
 * and a process-wide counter, and creates it with CREATE_NEW, trying again while the name is
 * taken. Append writes in pieces no larger than one call accepts. Commit sets times and attributes
 * with one SetFileInformationByHandle call on the open handle, closes it and moves the temporary
 * over the final name. A failed commit discards the temporary, clearing attributes first so a
 * read-only file can still be deleted.
 */
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "platform/staged_file.h"
#include "platform/windows_files.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

using windows::ErrorText;
using windows::FromHandle;
using windows::ToHandle;
using windows::WidePath;

// Seconds between 1601-01-01 (the system's epoch) and 1970-01-01.
constexpr int64_t kEpochOffsetSeconds = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;  // of 100 ns
constexpr int kNameAttempts = 100;

// Either separator counts. A name whose only separator leads, such as "/a", keeps just that
// separator, and a bare name gives ".".
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

LARGE_INTEGER ToSystemTime(const FileTime& t) {
  LARGE_INTEGER ticks;
  // Example: seconds 0 and nanoseconds 500 give 11644473600 * 10000000 + 5 ticks. Nanoseconds of a
  // full second or more are reduced first.
  ticks.QuadPart = (t.seconds + kEpochOffsetSeconds) * kTicksPerSecond + (t.nanoseconds % 1000000000u) / 100;
  return ticks;
}

DWORD AttributeBits(const FileAttributes& attributes) {
  DWORD bits = 0;
  if (attributes.readOnly) bits |= FILE_ATTRIBUTE_READONLY;
  if (attributes.hidden) bits |= FILE_ATTRIBUTE_HIDDEN;
  if (attributes.system) bits |= FILE_ATTRIBUTE_SYSTEM;
  if (attributes.archive) bits |= FILE_ATTRIBUTE_ARCHIVE;
  // FILE_ATTRIBUTE_NORMAL stands in for no attributes, since that flag is valid only alone and a
  // zero value would leave the attributes unchanged.
  return bits == 0 ? FILE_ATTRIBUTE_NORMAL : bits;
}

}  // namespace

StagedFile StagedFile::Create(const std::string& path, std::string* error) {
  // Shared by every call and thread in the process, and atomic, so concurrent Creates draw
  // different numbers.
  static std::atomic<unsigned> counter{0};
  StagedFile file;
  const std::string folder = FolderOf(path);
  DWORD code = ERROR_FILE_EXISTS;
  // Only a taken name leads to another try. Any other error, or 100 taken names, ends the loop and
  // reports that code.
  for (int attempt = 0; attempt < kNameAttempts && code == ERROR_FILE_EXISTS; ++attempt) {
    // A short hidden name, so a final name near the length limit still fits.
    char name[32];
    // Example: process 0x1a4 and counter 7 give "/.~1a47".
    std::snprintf(name, sizeof name, "/.~%lx%x", GetCurrentProcessId(), counter++);
    std::string temporary = folder + name;
    // Sharing mode 0 keeps others from opening the file while it is staged.
    HANDLE handle = CreateFileW(WidePath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file.fd_.reset(FromHandle(handle));
      file.path_ = path;
      file.temporary_ = std::move(temporary);
      return file;
    }
    code = GetLastError();
  }
  if (error) *error = ErrorText(code);
  return file;
}

void StagedFile::Discard() {
  fd_.reset();
  if (!temporary_.empty()) {
    const std::wstring wide = WidePath(temporary_);
    // Committing may have set read-only before it failed.
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide.c_str());
  }
  temporary_.clear();
}

bool StagedFile::Append(const void* data, std::size_t size, std::string* error) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a DWORD count, so larger buffers go in kMaxCallBytes pieces.
    const DWORD piece = static_cast<DWORD>(size < windows::kMaxCallBytes ? size : windows::kMaxCallBytes);
    DWORD written = 0;
    const bool wrote = WriteFile(ToHandle(fd_.get()), bytes, piece, &written, nullptr);
    // A successful write of zero bytes would loop forever, so it is reported as a failure.
    if (!wrote || written == 0) {
      if (error) *error = wrote ? "nothing written" : ErrorText(GetLastError());
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

bool StagedFile::Commit(const FileAttributes& attributes, const FileTimes& times, std::string* error) {
  auto fail = [&](DWORD code) {
    if (error) *error = ErrorText(code);
    Discard();
    return false;
  };
  if (!fd_) return fail(ERROR_INVALID_HANDLE);
  // Times and attributes in one call on the open file; a zero time is left as it is.
  FILE_BASIC_INFO info{};
  if (times.modified) {
    info.LastWriteTime = ToSystemTime(*times.modified);
    info.LastAccessTime = ToSystemTime(times.accessed.value_or(*times.modified));
  }
  if (times.created) info.CreationTime = ToSystemTime(*times.created);
  info.FileAttributes = AttributeBits(attributes);
  if (!SetFileInformationByHandle(ToHandle(fd_.get()), FileBasicInfo, &info, sizeof info)) return fail(GetLastError());
  // Closing before the move lets a failed close stop the commit, and releases the unshared handle
  // on the temporary.
  if (!fd_.close()) return fail(GetLastError());
  if (!windows::MoveOverFile(WidePath(temporary_), WidePath(path_))) return fail(GetLastError());
  // Cleared so the destructor's Discard does not delete that name.
  temporary_.clear();
  return true;
}

}  // namespace platform

#include "platform/positional_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows_files.h"
#include "platform/windows_handle.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

using windows::ToHandle;

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

DWORD Disposition(PositionalFile::Mode mode) {
  switch (mode) {
    case PositionalFile::Mode::CreateEmpty: return CREATE_ALWAYS;
    case PositionalFile::Mode::OpenAlways: return OPEN_ALWAYS;
    case PositionalFile::Mode::OpenExisting:
    case PositionalFile::Mode::ReadOnly:
    case PositionalFile::Mode::ReadOnlyPinned: break;
  }
  return OPEN_EXISTING;
}

}  // namespace

PositionalFile PositionalFile::Open(const std::string& path, Mode mode, int* error) {
  const bool reading = mode == Mode::ReadOnly || mode == Mode::ReadOnlyPinned;
  const DWORD access = reading ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // Shared as a file on Linux is: another writer, a reader or a rename may
  // meet it (a resumed download, the unpacker reading a package). A pinned
  // file is shared for reading only: no writer, deletion or rename while it
  // is open, and none of the folders above it can be renamed either.
  const DWORD share =
      mode == Mode::ReadOnlyPinned ? FILE_SHARE_READ : windows::kShareAll;
  HANDLE file = CreateFileW(windows::WidePath(path).c_str(), access, share, nullptr, Disposition(mode),
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error) *error = static_cast<int>(GetLastError());
    return PositionalFile();
  }
  PositionalFile opened(windows::FromHandle(file));
  // A pipe or device put at the name is no file whose bytes stay.
  if (mode == Mode::ReadOnlyPinned && GetFileType(file) != FILE_TYPE_DISK) {
    if (error) *error = ERROR_INVALID_PARAMETER;
    return PositionalFile();
  }
  return opened;
}

std::string PositionalFile::OpenedPath() const {
  if (!fd_) return "";
  const HANDLE file = ToHandle(fd_.get());
  std::wstring path(MAX_PATH, L'\0');
  DWORD size = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (size >= path.size()) {
    path.resize(size);
    size = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  }
  if (size == 0 || size >= path.size()) return "";
  path.resize(size);
  // "\\?\C:\..." becomes "C:\...", "\\?\UNC\server\..." "\\server\...", when short
  // enough for every call that takes a path.
  constexpr std::wstring_view kLocal = L"\\\\?\\", kUnc = L"\\\\?\\UNC\\";
  if (path.size() < MAX_PATH) {
    if (path.starts_with(kUnc)) {
      path = L"\\\\" + path.substr(kUnc.size());
    } else if (path.starts_with(kLocal) && path.size() > kLocal.size() + 1 && path[kLocal.size() + 1] == L':') {
      path = path.substr(kLocal.size());
    }
  }
  return windows::WideToUtf8(path);
}

// Each call names its own offset, so threads writing through one handle
// never share a position.
bool PositionalFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    OVERLAPPED at = At(offset);
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min(size, windows::kMaxCallBytes));
    if (!WriteFile(ToHandle(fd_.get()), bytes, piece, &written, &at) || written == 0) return false;
    bytes += written;
    size -= written;
    offset += written;
  }
  return true;
}

std::int64_t PositionalFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    OVERLAPPED at = At(offset + got);
    DWORD n = 0;
    const DWORD piece = static_cast<DWORD>(std::min(size - got, windows::kMaxCallBytes));
    if (!ReadFile(ToHandle(fd_.get()), bytes + got, piece, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;  // reading at or past the end
      return -1;
    }
    if (n == 0) break;
    got += n;
  }
  return static_cast<std::int64_t>(got);
}

std::int64_t PositionalFile::Size() const {
  LARGE_INTEGER size{};
  if (!fd_ || !GetFileSizeEx(ToHandle(fd_.get()), &size)) return -1;
  return size.QuadPart;
}

bool PositionalFile::Truncate(std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(ToHandle(fd_.get()), FileEndOfFileInfo, &end, sizeof end) != 0;
}

}  // namespace platform

#include "platform/positional_file.h"

#include <windows.h>

#include <algorithm>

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
    case PositionalFile::Mode::ReadOnly: break;
  }
  return OPEN_EXISTING;
}

}  // namespace

PositionalFile PositionalFile::Open(const std::string& path, Mode mode, int* error) {
  const DWORD access = mode == Mode::ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // Shared as a file on Linux is: another writer, a reader or a rename may
  // meet it (a resumed download, the unpacker reading a package).
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(windows::WidePath(path).c_str(), access, share, nullptr, Disposition(mode),
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && error) *error = static_cast<int>(GetLastError());
  return PositionalFile(windows::FromHandle(file));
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

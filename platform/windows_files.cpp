/*
 * Renames a file over another and, when the system refuses because the target is read-only (not a
 * directory), clears that attribute and tries once more. If the retry fails too, the attribute is
 * put back. The first error is saved before the attribute calls, so GetLastError still reports the
 * rename's own failure.
 */
#include "platform/windows_files.h"

#include <windows.h>

namespace platform::windows {

bool MoveOverFile(const std::wstring& from, const std::wstring& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  const DWORD code = GetLastError();
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY &&
      SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD again = GetLastError();
    SetFileAttributesW(to.c_str(), attributes);
    SetLastError(again);
    return false;
  }
  SetLastError(code);
  return false;
}

}  // namespace platform::windows

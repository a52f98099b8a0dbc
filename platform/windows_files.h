#pragma once
// Windows back end only: how files are shared, and a file renamed over
// another as a rename is on other systems (the staged output, the file tree).
#include <windows.h>

#include <string>

namespace platform::windows {

// Files are opened sharing everything, so a writer can still rename a new
// version over a file while it is being read, as on other systems.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Renames `from` over `to`; a read-only file at `to` is replaced too (it
// keeps its attribute when the rename fails). GetLastError tells why it failed.
bool MoveOverFile(const std::wstring& from, const std::wstring& to);

}  // namespace platform::windows

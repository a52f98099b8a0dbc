#pragma once
// Windows back end only: a file renamed over another as a rename is on other
// systems, shared by the staged output and the file tree.
#include <string>

namespace platform::windows {

// Renames `from` over `to`; a read-only file at `to` is replaced too (it
// keeps its attribute when the rename fails). GetLastError tells why it failed.
bool MoveOverFile(const std::wstring& from, const std::wstring& to);

}  // namespace platform::windows

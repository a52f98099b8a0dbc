#pragma once
// Removing a whole folder, as the shell's silent delete does.
#include <string>

namespace platform {

// Deletes `folder` with everything in it; links inside are removed, never
// followed. Refuses a relative path (it would depend on the working folder).
// True when the folder is gone afterwards, false when it was missing, was
// refused, or any part of it stays.
bool DeleteFolderTree(const std::string& folder);

}  // namespace platform

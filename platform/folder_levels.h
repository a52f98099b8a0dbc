#pragma once
// Creating folders level by level.
#include <string>

namespace platform {

// Creates `folder` with every missing level; true when it exists as a folder.
bool CreateFolderLevels(const std::string& folder, std::string* error = nullptr);

// Creates `base`/`relative` level by level (`relative` is '/'-separated) and
// refuses a level below `base` that exists as anything but a real folder, so
// a symbolic link inside `base` can never lead a write outside it.
bool CreateFolderLevelsBelow(const std::string& base, const std::string& relative,
                             std::string* error = nullptr);

// Makes `folder` new and empty: whatever is at its name goes first (a folder
// with everything below it; a file, or a link, which is removed and never
// followed), its missing parent levels are made, then the folder is created
// by this call. Fails, saying why, when something is there again by then, so
// nothing that was at the name is ever taken for the new folder.
bool CreateFreshFolder(const std::string& folder, std::string* error = nullptr);

}  // namespace platform

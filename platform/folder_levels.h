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

}  // namespace platform

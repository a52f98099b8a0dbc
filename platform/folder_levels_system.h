#pragma once
// Each system's step of making folders: one level, and every level at once.
#include <string>

namespace platform {

enum class LevelMade { kMade, kRealFolder, kNotAFolder, kFailed };

// Creates one folder whose parent exists. kRealFolder when it was there
// already as a real folder (no link to one); kFailed with the system's text
// in *error.
LevelMade MakeFolderLevel(const std::string& path, std::string* error);

// Creates every missing level of `folder`; false with the reason in *error.
bool MakeAllFolderLevels(const std::string& folder, std::string* error);

// Removes whatever is at `path`, links never followed; true when nothing is
// there afterwards (also when nothing was).
bool RemoveWhateverIsAt(const std::string& path, std::string* error);

}  // namespace platform

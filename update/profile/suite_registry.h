#pragma once
// The suite's own records in the registry (HKLM, relative to the 64-bit view),
// shared by the updater and the suite's stand-ins.

namespace update {

// The installed suite's uninstall record: "DisplayVersion" is the version
// record the updater rewrites after an incremental update.
inline constexpr const char* kVersionRecordKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{17E82814-95A9-477D-935E-74B82513E787}_is1";
inline constexpr const char* kVersionRecordKeyWow64 =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{17E82814-95A9-477D-935E-74B82513E787}_is1";

// HKLM uninstall record of the installed suite; a move to the new generation
// runs its "UninstallString" to remove this one.
inline constexpr const char* kOldGenerationUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{657F323A-E812-4982-80BA-6E2A70E4D7AA}_is1";

}  // namespace update

#pragma once
// Drive letters. Each of "a:\" to "z:\" maps to a local folder.
//
// With a machine root, <root>/drives.ini describes the drives, one section
// per letter:
//   [C]
//   Path=drives/c        folder, relative to the root or absolute
//   Type=fixed           fixed | removable | cdrom (default fixed)
//   Medium=0             a removable or CD drive without a medium (default 1)
// A letter without a section is a fixed drive when <root>/drives/<letter>
// exists (lower-case letter), and absent otherwise.
//
// Without a machine root, C is the user's home folder: paths such as
// "C:\Users\x\Documents" then stay inside the home folder, and a watcher of
// every drive watches the home folder, not "/". The removable volumes the
// desktop mounted for the user (/media/$USER/*, then /run/media/$USER/*, each
// in name order) follow as removable drives D, E, ...; a volume unmounted
// gives its letter to the next one. The letters after them are removable
// drives without a medium (no folder), so a volume mounted later has a drive.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Windows' drive-type numbers.
inline constexpr uint32_t DRIVE_UNKNOWN = 0;
inline constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr uint32_t DRIVE_REMOVABLE = 2;
inline constexpr uint32_t DRIVE_FIXED = 3;
inline constexpr uint32_t DRIVE_CDROM = 5;

// The folder of a drive, without a trailing '/', or "" when there is none.
std::string DriveFolder(char letter);

uint32_t GetDriveType(char letter);

// The drive has a readable volume: a medium is in and its folder exists.
bool IsVolumeReady(char letter);

// "C:\Users\x\Documents" (either slash, doubled separators tolerated) becomes
// DriveFolder('C') + "/Users/x/Documents"; a trailing separator is kept. A path
// without a drive letter is local already: only its backslashes become '/'.
// A drive letter that maps to no folder gives "". A path inside the machine
// root (the layer's own folders) is local already, drive letter or not.
std::string ToLocalPath(std::string_view path);

}  // namespace platform

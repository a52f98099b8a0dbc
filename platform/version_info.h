#pragma once
// The version record of a program file, as the Windows version resource
// gives it (GetFileVersionInfo + the fixed part, VS_FIXEDFILEINFO).
//
// Two kinds of file carry one:
//  - Windows programs (PE, 32- and 64-bit): the RT_VERSION resource.
//  - Our native programs (ELF): a note section ".note.lumitrack.version",
//    note name "Lumitrack", type 1, whose descriptor is four little-endian
//    32-bit words in the order of the fixed part: file version MS, file
//    version LS, product version MS, product version LS.
//    platform/testing/stamp_version writes it.
#include <cstdint>
#include <string>

namespace platform {

struct VersionQuad {
  uint16_t part[4];  // "part[0].part[1].part[2].part[3]"
};

struct FileVersionInfo {
  VersionQuad file;
  VersionQuad product;
};

// False when the file is missing, unreadable, malformed or carries no
// version record; never reads outside the file.
bool ReadFileVersionInfo(const std::string& path, FileVersionInfo* out);

// "1.2.3.4"
std::string FormatVersion(const VersionQuad& version);

}  // namespace platform

#pragma once
// Unpacking a package: every entry of the ZIP archive into the unpack folder,
// and never anywhere else.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/positional_file.h"

namespace update {

class PackageEntries;

// An entry that was not written, and why.
struct UnpackProblem {
  std::string entry;   // its name in the archive (UTF-8)
  std::string reason;
  bool refused = false;  // its name was refused, rather than its content failing
};

struct UnpackResult {
  std::string archiveError;  // the archive could not be opened or read at all
  bool archiveRefused = false;  // it was refused whole as hostile (ZipReader::refused), nothing written
  std::uint64_t filesWritten = 0;
  std::uint64_t foldersMade = 0;
  std::vector<UnpackProblem> problems;

  bool complete() const { return archiveError.empty() && problems.empty(); }
};

// The package path without its extension: where `Unpack` puts the package.
std::string UnpackFolderFor(const std::string& packagePath);

// Unpacks `packagePath` into `folder` (made with every missing level). An entry
// that fails does not stop the others. 1 when every entry was written, else 0.
int UnpackInto(const std::string& packagePath, const std::string& folder, UnpackResult* result = nullptr);

// The same from the archive open in `package`, which is read through that
// handle alone; `packagePath` names it in log lines. Every file entry written
// goes into `written` (when given) with its size and SHA-256.
int UnpackInto(platform::PositionalFile& package, const std::string& packagePath, const std::string& folder,
               UnpackResult* result = nullptr, PackageEntries* written = nullptr);

// The installer's step: the package, open since it was checked, into
// UnpackFolderFor(packagePath), which is made fresh for this run first, so
// nothing an earlier run or another program left there is taken for the
// package's. `written` becomes the list of what the package put there.
int Unpack(platform::PositionalFile& package, const std::string& packagePath, PackageEntries* written);

}  // namespace update

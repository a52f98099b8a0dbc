#pragma once
// Unpacking a package: every entry of the ZIP archive into the unpack folder,
// and never anywhere else.
#include <cstdint>
#include <string>
#include <vector>

namespace update {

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

// The installer's step: into UnpackFolderFor(packagePath).
int Unpack(const std::string& packagePath);

}  // namespace update

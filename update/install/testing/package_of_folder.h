#pragma once
// The list a package would have left for the files below a folder, for the
// tests, the driver and the benchmark that copy from a folder they made
// themselves rather than from an unpacked archive.
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/file_tree.h"
#include "platform/positional_file.h"
#include "update/install/package_entries.h"

namespace update::testing {

// `folder` ends with '/'.
inline PackageEntries PackageOfFolder(const std::string& folder) {
  PackageEntries package(folder);
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    std::vector<platform::FolderEntry> entries;
    platform::ListFolder(folder + relative, &entries);
    for (const platform::FolderEntry& entry : entries) {
      if (entry.isFolder) {
        pending.push_back(relative + entry.name + "/");
        continue;
      }
      platform::PositionalFile file =
          platform::PositionalFile::Open(folder + relative + entry.name, platform::PositionalFile::Mode::ReadOnly);
      platform::Sha256 digest;
      std::uint64_t size = 0;
      if (file.valid() && platform::DigestOpenFile(file, {&digest}, &size))
        package.Add(relative + entry.name, size, digest.HexDigest());
    }
  }
  return package;
}

}  // namespace update::testing

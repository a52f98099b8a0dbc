#pragma once
// Making a delta package (update/delta/delta_list.h) from two releases'
// packages: what the newer one holds, as patches against the older one's
// files, whole files where the older has none (or a patch would not be
// smaller), and a list that names every file with its SHA-256s.
#include <string>

namespace update_server {

struct DeltaSource {
  std::string edition;
  std::string fromVersion;
  std::string toVersion;
  std::string oldPackage;  // the earlier release's ZIP
  std::string newPackage;  // this release's ZIP
  std::string signKey;     // PEM private key; empty: the list is not signed
};

// Writes the delta package to `deltaPath`. False with the reason when a
// package cannot be read, holds a link or a name the list refuses, or the
// archive cannot be written.
bool MakeDeltaPackage(const DeltaSource& source, const std::string& deltaPath, std::string* error);

}  // namespace update_server

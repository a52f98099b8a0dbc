/*
 * Derives an installation's folders: the unpack folder from the package path, and the new
 * generation's folder.
 */
#include "update/install/install_settings.h"

#include "update/install/unpack.h"

namespace update {

std::string InstallSettings::UnpackFolder() const { return UnpackFolderFor(packagePath) + "/"; }

std::string NewGenerationFolder(const std::string& appFolder) {
  std::string folder = appFolder;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  const auto slash = folder.rfind('/');
  // "/a/b/app/" becomes "/a/b/app", then "/a/b/", giving "/a/b/RiRududu V5/"; with no slash the
  // result is "RiRududu V5/".
  folder.erase(slash == std::string::npos ? 0 : slash + 1);
  return folder + "RiRududu V5/";
}

}  // namespace update
